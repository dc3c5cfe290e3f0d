#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ext/behaviors/region/cells.h>
#include <zy/utils/math/vector.h>

#include "fixture.h"
#include "support/log_capture.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace {
	using Json = ext::json::Value;
	using ext::region::Cell;

	class RegionCells : public test::RegionFixture {};

	// Every candidate of the default window around (0, 1.7, 0) except these lies within |E|.
	const std::set<std::tuple<int, int, int>> beyondReach{
		{4, 0, 2}, {4, 0, 3}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 1, 2}, {4, 1, 3}, {2, 1, 4}, {3, 1, 4}, {4, 1, 4}};
}

// Cells are floored, so that cell q spans [q * size, (q + 1) * size) on both sides of zero: -10
// lies in cell -1, +10 in cell 0; a chunk sits at its cell's lowest corner.
TEST_F(RegionCells, PositionsFallIntoCellsFloored) {
	struct Row {
		pod::Vector3f position;
		pod::Vector3ui size;
		Cell cell;
	};
	const std::vector<Row> rows{
		{{-10, 0, 0}, {32, 32, 32}, {-1, 0, 0}},
		{{10, 0, 0}, {32, 32, 32}, {0, 0, 0}},
		{{-40, 33, 64}, {32, 32, 32}, {-2, 1, 2}},
		{{-31.9f, -32, 31.9f}, {32, 32, 32}, {-1, -1, 0}},
		{{-0.001f, -64.5f, 0}, {32, 32, 32}, {-1, -3, 0}},
		{{99, 5, -21}, {33, 10, 7}, {3, 0, -3}},
		{{3e38f, -3e38f, NAN}, {1, 1, 1}, {2147483647, -2147483647 - 1, 0}},
	};
	for (const auto& row : rows) {
		const Cell cell = ext::region::cellOf(row.position, row.size);
		EXPECT_TRUE(zy::vector::equals(cell, row.cell)) << zy::vector::toString(row.position) << " -> " << zy::vector::toString(cell);
		// The chunk of the position's cell lies at or below it, within the cell.
		const pod::Vector3f corner = ext::region::chunkPosition(cell, row.size);
		if (std::abs(row.position.y) < 1e6f) {
			EXPECT_TRUE(corner.y <= row.position.y && row.position.y < corner.y + float(row.size.y)) << zy::vector::toString(row.position);
		}
	}
	EXPECT_TRUE(zy::vector::equals(ext::region::chunkPosition({-1, 2, 3}, {32, 10, 7}), pod::Vector3f{-32, 20, 21}));
	EXPECT_TRUE(zy::vector::equals(ext::region::extent({3, 1, 3}, {32, 32, 32}), pod::Vector3f{96, 32, 96}));
}

// The window: 2 x range values per axis from c - floor(range / 2), each cell once, nearest first
// (by the largest step on any axis), starting with c. A walk stopped goes on where it stopped.
TEST_F(RegionCells, TheWindowIsWalkedNearestFirst) {
	const Cell c{5, 0, -2};
	std::vector<Cell> window;
	ext::region::forEachCandidate(c, {3, 1, 2}, [&](const Cell& q) { window.push_back(q); });
	ASSERT_EQ(window.size(), 6u * 2u * 4u);
	EXPECT_TRUE(zy::vector::equals(window.front(), c));
	std::set<std::tuple<int, int, int>> seen;
	int previous = 0;
	for (const auto& q : window) {
		EXPECT_TRUE(q.x >= 4 && q.x <= 9 && q.y >= 0 && q.y <= 1 && q.z >= -3 && q.z <= 0) << zy::vector::toString(q);
		seen.insert({q.x, q.y, q.z});
		const int steps = std::max({std::abs(q.x - c.x), std::abs(q.y - c.y), std::abs(q.z - c.z)});
		EXPECT_GE(steps, previous) << zy::vector::toString(q);
		previous = steps;
	}
	EXPECT_EQ(seen.size(), window.size());

	ext::region::CandidateWalk walk(c, {3, 1, 2});
	std::vector<Cell> resumed;
	for (Cell q; resumed.size() < 10 && walk.next(q);) resumed.push_back(q);
	ext::region::CandidateWalk copy = walk;
	for (Cell q; copy.next(q);) resumed.push_back(q);
	ASSERT_EQ(resumed.size(), window.size());
	for (std::size_t i = 0; i < window.size(); ++i) EXPECT_TRUE(zy::vector::equals(resumed[i], window[i])) << i;

	// Near the end of the int range the cells past it are left out; an axis of range 0 is not
	// streamed: its one layer is cell 0, nearest first, wherever the controller is on it.
	std::size_t edge = 0;
	ext::region::forEachCandidate({2147483647, 0, 0}, {2, 1, 1}, [&](const Cell&) { ++edge; });
	EXPECT_EQ(edge, 2u * 2u * 2u);
	std::set<int> layers;
	std::vector<Cell> flat;
	ext::region::forEachCandidate({0, 5, 0}, {3, 0, 3}, [&](const Cell& q) { flat.push_back(q), layers.insert(q.y); });
	EXPECT_EQ(flat.size(), 6u * 6u);
	EXPECT_EQ(layers, std::set<int>{0});
	EXPECT_TRUE(zy::vector::equals(flat.front(), Cell{0, 0, 0}));
	EXPECT_TRUE(zy::vector::equals(ext::region::windowCell({40, 5000, -40}, {3, 0, 3}, {32, 32, 32}), Cell{1, 0, -2}));
	EXPECT_TRUE(zy::vector::equals(ext::region::streamed({40, 5000, -40}, {3, 0, 3}), pod::Vector3f{40, 0, -40}));
}

// The default region (range (3, 1, 3), cells of 32) around (0, 1.7, 0): of the 72 candidates the
// 62 within |E| = |(96, 32, 96)| get a chunk, each told its cell and placed at its corner. Before
// "controller:Ready" ticks load nothing.
TEST_F(RegionCells, TheDefaultRegionLoadsTheCandidatesWithinReach) {
	controller();
	zy::Entity& entity = region();
	for (double t = 11; t < 30; t += 1) tickAt(entity, t);
	EXPECT_TRUE(settings(entity).chunks.empty());

	test::LogCapture log;
	zy::hooks.call("controller:Ready", Json{{"uid", 1}});
	EXPECT_TRUE(settings(entity).ready);
	EXPECT_TRUE(log.has("READY"));
	// The queued generation is due once the clock has moved on.
	zy::time::current = 30;
	entity.tick();
	EXPECT_TRUE(log.has("GENERATE"));

	const auto made = cells(entity);
	EXPECT_EQ(made.size(), 62u);
	for (int y = 0; y <= 1; ++y)
		for (int z = -1; z <= 4; ++z)
			for (int x = -1; x <= 4; ++x) EXPECT_EQ(made.count({x, y, z}), beyondReach.count({x, y, z}) ? 0u : 1u) << x << ", " << y << ", " << z;
	// One line sums the generation up, none for each cell it passed over.
	EXPECT_EQ(count(log, "Region Region (" + std::to_string(entity.getUid()) + "): generated 62 chunks around Vector(0, 0, 0) in 1 frames; 10 cells beyond reach, 0 loaded already"), 1u);
	EXPECT_EQ(count(log, "true\t\t||"), 0u);
	EXPECT_EQ(count(log, "false\t\t||"), 0u);

	for (const auto& [cell, uid] : settings(entity).chunks) {
		zy::Entity* chunk = zy::instantiator::find(uid);
		ASSERT_NE(chunk, nullptr);
		EXPECT_EQ(chunk->getName(), "Chunk");
		EXPECT_EQ(&chunk->getParent(), &entity);
		EXPECT_TRUE(zy::vector::equals(chunk->getComponent<ext::RegionChunkBehavior::Metadata>().index, cell));
		EXPECT_TRUE(zy::vector::equals(chunk->getComponent<pod::Transform<float>>().position, ext::region::chunkPosition(cell, {32, 32, 32})));
		EXPECT_TRUE(log.has("Generated chunk: " + zy::vector::toString(cell) + " (" + std::to_string(uid) + ")"));
	}
	// Nothing more while the controller stays in its cell.
	tickAt(entity, 100);
	EXPECT_EQ(count(log, "Generated chunk: "), 62u);
}

// The sample's region is one layer of ground at ground level however high the player flies: the
// same chunks stay under it up to 1,100 m and beyond (a layer in the sky could be landed on, and
// one that left with the player was not made again below it); come down 80 m past the start
// floor, the ground is there, every cell of the window within reach.
TEST_F(RegionCells, TheSamplesRegionLaysOneLayerOfGround) {
	zy::Serializer sample;
	ASSERT_TRUE(sample.readFromFile(std::string(ZY_TEST_SOURCE_DIR) + "/data/scenes/start/region.json"));
	auto settingsText = sample["metadata"]["region"];
	settingsText["cooldown"] = 0;
	zy::Entity& player = controller({0, 1.7f, 6});
	zy::Entity& ground = region(settingsText.dump());
	zy::hooks.call("controller:Ready", Json::object());
	zy::time::current = 10;
	ground.tick();
	// The chunks by cell, with their uids: the very same chunks, not new ones in their cells.
	const auto chunks = [&] {
		std::map<CellKey, std::uint64_t> out;
		for (const auto& [cell, uid] : settings(ground).chunks) out[{cell.x, cell.y, cell.z}] = uid;
		return out;
	};
	const auto standing = chunks();
	ASSERT_FALSE(standing.empty());
	for (const float height : {40.0f, 100.0f, 1023.0f, 1100.0f, 5000.0f, 1100.0f}) {
		SCOPED_TRACE(height);
		moveTo(player, {0, height, 6});
		tickAt(ground, zy::time::current + 1);
		EXPECT_EQ(chunks(), standing) << "the chunks it stood on";
	}

	// Down 80 m past the start floor's edge (z -20), 100 m up and on the ground: every cell of the
	// window within reach has its chunk, and every chunk lies on the ground within reach (kept
	// ones of the start too).
	const pod::Vector3f away{0, 100, -100};
	for (const float height : {away.y, 1.7f}) {
		SCOPED_TRACE(height);
		moveTo(player, {away.x, height, away.z});
		tickAt(ground, zy::time::current + 1);
		const auto& kept = settings(ground);
		const auto withinReach = [&](const Cell& q) {
			const auto offset = zy::vector::subtract(ext::region::chunkPosition(q, kept.size), away);
			return zy::vector::length(ext::region::streamed(offset, kept.range)) <= zy::vector::length(ext::region::extent(kept.range, kept.size));
		};
		const auto made = cells(ground);
		ext::region::forEachCandidate(ext::region::windowCell(away, kept.range, kept.size), kept.range, [&](const Cell& q) {
			if (withinReach(q)) {
				EXPECT_EQ(made.count({q.x, q.y, q.z}), 1u) << zy::vector::toString(q);
			}
		});
		for (const auto& [x, y, z] : made) EXPECT_TRUE(y == 0 && withinReach({x, y, z})) << x << ", " << y << ", " << z;
		// The chunk whose square lies under the player (squares are centred on their cell's corner).
		EXPECT_EQ(made.count({0, 0, -3}), 1u);
	}
}

// The controller crossing its own cell brings a cell the last walk found beyond reach within
// reach: the window is walked again once the cooldown has passed, and that cell made. A chunk
// removed elsewhere is made again likewise. Standing still, nothing is walked again.
TEST_F(RegionCells, ACellComingWithinReachIsMadeWithinTheControllersCell) {
	zy::Entity& player = controller({1, 1.7f, 1});
	zy::Entity& entity = region(R"({"cooldown": 1})");
	zy::hooks.call("controller:Ready", Json::object());
	tickAt(entity, 10);
	ASSERT_EQ(cells(entity).size(), 62u);
	ASSERT_EQ(cells(entity).count({4, 0, 2}), 0u) << "its corner (128, 0, 64) lies 141.8 away, |E| is 139.5";
	test::LogCapture log;
	for (double t = 11; t < 20; t += 0.5) tickAt(entity, t);
	EXPECT_EQ(count(log, "Region Region ("), 0u) << "standing still";

	// Across the cell to (31, 1.7, 31): that corner is 102.5 away.
	moveTo(player, {31, 1.7f, 31});
	tickAt(entity, 20);
	EXPECT_EQ(cells(entity).count({4, 0, 2}), 1u);
	EXPECT_TRUE(zy::vector::equals(settings(entity).cell, Cell{0, 0, 0}));

	// A chunk removed elsewhere while the controller stays: made again within a cooldown.
	const auto lost = settings(entity).chunks.at(Cell{1, 0, 1});
	zy::instantiator::find(lost)->queueDeletion();
	zy::instantiator::collect();
	for (double t = 20.5; t <= 22.5; t += 0.5) tickAt(entity, t);
	ASSERT_EQ(cells(entity).count({1, 0, 1}), 1u);
	EXPECT_NE(settings(entity).chunks.at(Cell{1, 0, 1}), lost);
}

// With the cooldown, a controller that crosses several cells within it causes one update once
// it has passed, for the cell it is in then: the chunks beyond reach go first, then the missing
// ones come.
TEST_F(RegionCells, CrossingCellsWithinTheCooldownMakesOneUpdate) {
	zy::Entity& player = controller({5, 1, 5});
	zy::Entity& entity = region(R"({"range": [1, 1, 1], "size": [10, 10, 10], "cooldown": 5})");
	zy::hooks.call("controller:Ready", Json::object());
	zy::time::current = 10;
	entity.tick();
	const std::set<std::tuple<int, int, int>> first{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
	EXPECT_EQ(cells(entity), first);

	test::LogCapture log;
	moveTo(player, {25, 1, 5});
	tickAt(entity, 11);
	moveTo(player, {35, 1, 5});
	tickAt(entity, 13);
	moveTo(player, {45, 1, 5});
	tickAt(entity, 14.9);
	EXPECT_EQ(count(log, "Generated chunk: "), 0u);
	EXPECT_EQ(count(log, "Degenerating: "), 0u);
	tickAt(entity, 15.1);
	const std::set<std::tuple<int, int, int>> second{{4, 0, 0}, {5, 0, 0}, {4, 1, 0}, {5, 1, 0}, {4, 0, 1}, {5, 0, 1}, {4, 1, 1}, {5, 1, 1}};
	EXPECT_EQ(cells(entity), second);
	EXPECT_EQ(count(log, "Generated chunk: "), 8u);
	EXPECT_EQ(count(log, "Degenerated chunk: "), 8u);
	// The old chunks went before the new ones came.
	const auto messages = log.messages();
	std::size_t lastGone = 0, firstMade = messages.size();
	for (std::size_t i = 0; i < messages.size(); ++i) {
		if (messages[i].starts_with("Degenerated chunk: ")) lastGone = i;
		if (messages[i].starts_with("Generated chunk: ") && firstMade == messages.size()) firstMade = i;
	}
	EXPECT_LT(lastGone, firstMade);
	EXPECT_DOUBLE_EQ(settings(entity).next, 20.1);
}

// A chunk stays while its corner is within |E| of the controller, also outside the candidate
// window; a cell outside the window is never made, even within |E|.
TEST_F(RegionCells, ChunksOutsideTheWindowStayWithinReach) {
	zy::Entity& player = controller();
	zy::Entity& entity = region();
	zy::hooks.call("controller:Ready", Json::object());
	entity.tick();
	ASSERT_EQ(cells(entity).count({-1, 0, 0}), 1u);

	// Two cells on: the window is now x 1 to 6, and the chunk at x -1 (corner -32) is 102 away.
	moveTo(player, {70, 1.7f, 0});
	tickAt(entity, 100);
	EXPECT_EQ(cells(entity).count({-1, 0, 0}), 1u);
	EXPECT_EQ(cells(entity).count({6, 0, 0}), 1u);

	zy::Entity& fresh = region();
	moveTo(player, {70, 1.7f, 0});
	fresh.callHook("region:GenerateChunks.%UID%");
	EXPECT_EQ(cells(fresh).count({0, 0, 0}), 0u) << "within reach, outside the window";
	EXPECT_EQ(cells(fresh).count({1, 0, 0}), 1u);
}

// "region:DegenerateChunks.%UID%" removes the chunks beyond reach at once, cooldown or not;
// "region:Update.%UID%" generates first, then degenerates; destroying the region removes every
// chunk, each with both lines.
TEST_F(RegionCells, UpdateDegenerateAndDestroy) {
	zy::Entity& player = controller({5, 1, 5});
	zy::Entity& entity = region(R"({"range": [1, 1, 1], "size": [10, 10, 10]})");
	entity.callHook("region:GenerateChunks.%UID%");
	ASSERT_EQ(cells(entity).size(), 8u);

	test::LogCapture log;
	moveTo(player, {45, 1, 5});
	zy::time::current = 12;
	entity.callHook("region:Update.%UID%");
	EXPECT_EQ(count(log, "Generated chunk: "), 0u) << "cooling down";
	EXPECT_EQ(count(log, "Degenerated chunk: "), 8u);
	EXPECT_TRUE(cells(entity).empty());

	zy::time::current = 100;
	entity.callHook("region:GenerateChunks.%UID%");
	ASSERT_EQ(cells(entity).size(), 8u);
	moveTo(player, {5, 1, 5});
	test::LogCapture update;
	zy::time::current = 200;
	entity.callHook("region:Update.%UID%");
	const auto messages = update.messages();
	std::size_t lastMade = 0, firstGone = messages.size();
	for (std::size_t i = 0; i < messages.size(); ++i) {
		if (messages[i].starts_with("Generated chunk: ")) lastMade = i;
		if (messages[i].starts_with("Degenerating: ") && firstGone == messages.size()) firstGone = i;
	}
	EXPECT_EQ(count(update, "Generated chunk: "), 8u);
	EXPECT_LT(lastMade, firstGone);
	EXPECT_EQ(cells(entity), (std::set<std::tuple<int, int, int>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}));

	test::LogCapture gone;
	entity.queueDeletion();
	zy::instantiator::collect();
	EXPECT_EQ(count(gone, "Degenerating: "), 8u);
	EXPECT_EQ(count(gone, "Degenerated chunk: "), 8u);
}

// The region's settings: numbers of the right kind are taken; no cell size, a negative or huge
// count, or text keeps the value it had, with a WARNING naming it; a valid entry beside a bad
// one is still taken. Serialising writes integers and the cooldown.
TEST_F(RegionCells, BadSettingsKeepTheirValuesAndSaySo) {
	struct Row {
		const char* settings;
		pod::Vector3ui range, size;
		float cooldown;
		const char* warning;  // part of the line, or empty for none
		std::uint32_t budget = 64, limit = 512;
	};
	const std::vector<Row> rows{
		{R"({"range": [2, 2, 2], "size": [8, 9, 10], "cooldown": 1.5})", {2, 2, 2}, {8, 9, 10}, 1.5f, ""},
		{R"({"size": [0, 16, 0]})", {3, 1, 3}, {32, 16, 32}, 5, "\"size\" x of 0 lies outside 1 to 1048576; it stays 32"},
		{R"({"range": [-1, 2, 3]})", {3, 2, 3}, {32, 32, 32}, 5, "\"range\" x of -1 lies outside 0 to 64; it stays 3"},
		{R"({"range": [3, 1, 1e12]})", {3, 1, 3}, {32, 32, 32}, 5, "\"range\" z of 1000000000000 lies outside 0 to 64; it stays 3"},
		{R"({"size": [4294967296, 1, 1]})", {3, 1, 3}, {32, 1, 1}, 5, "\"size\" x of 4294967296 lies outside 1 to 1048576; it stays 32"},
		{R"({"range": ["far", 2, 2]})", {3, 2, 2}, {32, 32, 32}, 5, "\"range\" x is not a number; it stays 3"},
		{R"({"size": "huge", "cooldown": "soon"})", {3, 1, 3}, {32, 32, 32}, 5, "\"size\" holds string, not three numbers; it stays Vector(32, 32, 32)"},
		{R"({"range": {"x": 1, "z": 2}})", {1, 1, 2}, {32, 32, 32}, 5, ""},
		{R"({"budget": 8, "limit": 100.7})", {3, 1, 3}, {32, 32, 32}, 5, "", 8, 100},
		{R"({"budget": 0})", {3, 1, 3}, {32, 32, 32}, 5, "\"budget\" holds 0, not a number from 1 to 4096; it stays 64"},
		{R"({"limit": "many"})", {3, 1, 3}, {32, 32, 32}, 5, "\"limit\" holds string, not a number from 1 to 1048576; it stays 512"},
	};
	for (const auto& row : rows) {
		test::LogCapture log;
		zy::Entity& entity = region(row.settings);
		const auto& kept = settings(entity);
		EXPECT_TRUE(zy::vector::equals(kept.range, row.range)) << row.settings << ": " << zy::vector::toString(kept.range);
		EXPECT_TRUE(zy::vector::equals(kept.size, row.size)) << row.settings << ": " << zy::vector::toString(kept.size);
		EXPECT_EQ(kept.cooldown, row.cooldown) << row.settings;
		EXPECT_EQ(kept.budget, row.budget) << row.settings;
		EXPECT_EQ(kept.limit, row.limit) << row.settings;
		bool warned = false;
		for (const auto& line : log.lines()) warned = warned || (line.find("[WARNING]") != std::string::npos && line.find(row.warning) != std::string::npos);
		if (*row.warning) EXPECT_TRUE(warned) << row.settings;
		else EXPECT_TRUE(log.lines().empty()) << row.settings << ": " << log.lines().front();
		entity.queueDeletion();
	}

	zy::Entity& entity = region(R"({"range": [2, 2, 2], "size": [8, 9, 10], "cooldown": 1.5})");
	entity.callHook("object:Serialize.%UID%");
	EXPECT_EQ(stored(entity)["region"]["range"].dump(), "[2,2,2]");
	EXPECT_EQ(stored(entity)["region"]["size"].dump(), "[8,9,10]");
	EXPECT_EQ(stored(entity)["region"]["cooldown"].as<float>(), 1.5f);
	EXPECT_EQ(stored(entity)["region"]["budget"].as<int>(), 64);
	EXPECT_EQ(stored(entity)["region"]["limit"].as<int>(), 512);

	// A bad region runs without dividing by zero or walking billions of cells.
	controller();
	zy::Entity& bad = region(R"({"range": [1e9, 1e9, 1e9], "size": [0, 0, 0]})");
	zy::hooks.call("controller:Ready", Json::object());
	bad.tick();
	EXPECT_EQ(cells(bad).size(), 62u);
}

// A chunk removed elsewhere (a script, a scene change) is found gone: the region neither
// touches it again nor counts it, and makes its cell anew when it is due.
TEST_F(RegionCells, AChunkRemovedElsewhereIsMadeAgain) {
	zy::Entity& player = controller({5, 1, 5});
	zy::Entity& entity = region(R"({"range": [1, 1, 1], "size": [10, 10, 10]})");
	entity.callHook("region:GenerateChunks.%UID%");
	ASSERT_EQ(cells(entity).size(), 8u);
	const auto uid = settings(entity).chunks.begin()->second;
	const auto cell = settings(entity).chunks.begin()->first;
	zy::instantiator::find(uid)->queueDeletion();
	zy::instantiator::collect();
	ASSERT_EQ(zy::instantiator::find(uid), nullptr);

	test::LogCapture log;
	entity.callHook("region:DegenerateChunks.%UID%");
	EXPECT_EQ(count(log, "Degenerated chunk: "), 0u);
	zy::time::current = 100;
	entity.callHook("region:GenerateChunks.%UID%");
	EXPECT_TRUE(log.has("Generated chunk: " + zy::vector::toString(cell) + " (" + std::to_string(settings(entity).chunks.at(cell)) + ")"));
	EXPECT_EQ(cells(entity).size(), 8u);

	// Gone again, then the controller leaves: the walk finds nothing to remove there.
	zy::instantiator::find(settings(entity).chunks.at(cell))->queueDeletion();
	zy::instantiator::collect();
	moveTo(player, {500, 1, 5});
	test::LogCapture later;
	entity.callHook("region:DegenerateChunks.%UID%");
	EXPECT_EQ(count(later, "Degenerated chunk: "), 7u);
	EXPECT_TRUE(settings(entity).chunks.empty());
}

// A window of thousands of cells (range 6 of cells of 1) is made a budget of chunks a frame, the
// controller's own cell first, up to the region's limit, which one WARNING names however often
// it is reached; each generation ends in one summary line, with no line per cell passed over.
TEST_F(RegionCells, ALargeWindowIsMadeOverFramesUpToItsLimit) {
	zy::Entity& player = controller({0.5f, 0.5f, 0.5f});
	zy::Entity& entity = region(R"({"range": [6, 6, 6], "size": [1, 1, 1], "cooldown": 0.5, "budget": 16, "limit": 100})");
	zy::hooks.call("controller:Ready", Json::object());
	test::LogCapture log;
	std::size_t before = 0, frames = 0;
	for (double t = 10; frames < 20; t += 0.01, ++frames) {
		tickAt(entity, t);
		const std::size_t now = cells(entity).size();
		ASSERT_LE(now - before, 16u) << "frame " << frames;
		ASSERT_LE(now, 100u);
		if (frames == 0) {
			EXPECT_EQ(cells(entity).count({0, 0, 0}), 1u) << "the controller's own cell comes first";
		}
		before = now;
	}
	EXPECT_EQ(before, 100u);
	EXPECT_EQ(count(log, "Region Region (" + std::to_string(entity.getUid()) + "): generated 100 chunks around Vector(0, 0, 0) in 7 frames; "), 1u);
	// The next generation, a cell on, finds the limit reached again: no second WARNING.
	moveTo(player, {1.5f, 0.5f, 0.5f});
	tickAt(entity, 20);
	tickAt(entity, 20.01);
	std::size_t warnings = 0;
	for (const auto& line : log.lines())
		warnings += line.find("[WARNING]") != std::string::npos && line.find("100 chunks are alive, its \"limit\"") != std::string::npos;
	EXPECT_EQ(warnings, 1u);
	EXPECT_EQ(count(log, "Generated chunk: "), cells(entity).size());
	EXPECT_LE(log.messages().size(), 120u) << "lines for the chunks made and the summaries, none for the cells passed over";
}

// One generation reads the chunk document once, however many chunks it makes.
TEST_F(RegionCells, AGenerationReadsTheChunkDocumentOnce) {
	controller();
	zy::Entity& entity = region();
	const int watcher = inotify_init1(IN_NONBLOCK);
	ASSERT_GE(watcher, 0);
	// Closes watched too: the same event twice in a row would be reported once.
	ASSERT_GE(inotify_add_watch(watcher, folder.file("entities/region-chunk.json").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
	entity.callHook("region:GenerateChunks.%UID%");
	EXPECT_EQ(cells(entity).size(), 62u);
	std::size_t opened = 0;
	alignas(inotify_event) char events[4096];
	for (ssize_t got; (got = ::read(watcher, events, sizeof(events))) > 0;)
		for (char* at = events; at < events + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
			opened += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
	::close(watcher);
	EXPECT_EQ(opened, 1u);
}

// The chunks a generation sent away are reported once the collection took them, in one line
// for the generation, after which the memory they freed can be given back: not while they wait
// for the collection, and not again on later frames.
TEST_F(RegionCells, ChunksSentAwayAreReportedOnceCollected) {
	zy::Entity& player = controller({5, 1, 5});
	zy::Entity& entity = region(R"({"range": [1, 1, 1], "size": [10, 10, 10], "cooldown": 0})");
	zy::hooks.call("controller:Ready", Json::object());
	tickAt(entity, 1);
	ASSERT_EQ(cells(entity).size(), 8u);
	const std::string collected = "Region Region (" + std::to_string(entity.getUid()) + "): 8 chunks collected";
	for (int step = 1; step <= 3; ++step) {
		test::LogCapture log;
		moveTo(player, {5 + 50.0f * float(step), 1, 5});
		tickAt(entity, 1 + step);
		ASSERT_EQ(count(log, "Degenerated chunk: "), 8u) << step;
		tickAt(entity, 1.5 + step);
		EXPECT_EQ(count(log, collected), 0u) << "waiting for the collection, step " << step;
		zy::instantiator::collect();
		tickAt(entity, 1.6 + step);
		tickAt(entity, 1.7 + step);
		EXPECT_EQ(count(log, collected), 1u) << step;
		EXPECT_TRUE(settings(entity).leaving.empty()) << step;
	}
}
