/*
 * Tests the BinPack2D packer: rectangles tagged with an id are gathered in Contents, Canvas::Place
 * distributes them over the canvases, and whatever fits nowhere ends up in the remainder. Results
 * are judged in two ways. expectSoundPacking checks properties that any valid packing has, while
 * PlainCanvas is a simple packer whose positions Canvas must reproduce exactly. The order of the
 * contents matters to both packers, so the randomly sized inputs are sorted once before placing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <zy/utils/mesh/binpack.h>

namespace {
	using Canvas = BinPack2D::Canvas<int>;
	using Contents = BinPack2D::ContentAccumulator<int>;

	// In lists passed to expectSoundPacking, id must equal the position in the list, because
	// placed contents are looked up again by id.
	struct Rect {
		int id, width, height;
	};

	Contents contentsOf(const std::vector<Rect>& rects) {
		Contents contents;
		for (const auto& r : rects) contents.Add(r.id, r.width, r.height);
		return contents;
	}

	// Touching edges do not count: x ranges 0..2 and 2..4 give 2 > 2, which is false.
	bool overlap(const BinPack2D::Content<int>& a, const BinPack2D::Content<int>& b) {
		return a.coord.x < b.coord.x + b.size.width && a.coord.x + a.size.width > b.coord.x
			&& a.coord.y < b.coord.y + b.size.height && a.coord.y + a.size.height > b.coord.y;
	}

	// Inside their canvas, never overlapping, each input exactly once in placed or remainder,
	// the size kept (turned only when marked).
	void expectSoundPacking(const std::vector<Canvas>& canvases, const std::vector<Rect>& rects, const Contents& remainder) {
		Contents collected;
		Canvas::Collect(canvases, collected);
		std::vector<int> ids;
		for (const auto& c : collected.contents) {
			const auto& canvas = canvases.at(std::size_t(c.coord.z));
			EXPECT_GE(c.coord.x, 0);
			EXPECT_GE(c.coord.y, 0);
			EXPECT_LE(c.coord.x + c.size.width, canvas.width);
			EXPECT_LE(c.coord.y + c.size.height, canvas.height);
			const Rect& r = rects.at(std::size_t(c.content));
			EXPECT_EQ(c.size.width, c.rotated ? r.height : r.width);
			EXPECT_EQ(c.size.height, c.rotated ? r.width : r.height);
			ids.push_back(c.content);
		}
		for (std::size_t i = 0; i < collected.contents.size(); ++i)
			for (std::size_t j = i + 1; j < collected.contents.size(); ++j) {
				const auto& a = collected.contents[i];
				const auto& b = collected.contents[j];
				// Each canvas has its own coordinates, so equal positions on different canvases
				// are no conflict.
				if (a.coord.z == b.coord.z) {
					EXPECT_FALSE(overlap(a, b)) << a.content << " and " << b.content;
				}
			}
		for (const auto& c : remainder.contents) {
			EXPECT_FALSE(c.rotated);
			ids.push_back(c.content);
		}
		// Comparing sorted ids catches both losses and duplicates: 0, 1, 1 differs from 0, 1, 2.
		std::sort(ids.begin(), ids.end());
		std::vector<int> expected;
		for (const auto& r : rects) expected.push_back(r.id);
		EXPECT_EQ(ids, expected);
	}
}

TEST(BinPack, PackedRectanglesStayInsideAndNeverOverlap) {
	std::uint64_t state = 3;
	auto next = [&](int low, int high) {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return low + int((state >> 33) % std::uint64_t(high - low + 1));
	};
	for (bool rotate : {true, false}) {
		std::vector<Rect> rects;
		// On average the 150 rectangles cover about 150 * 10.5 * 15.5 = 24,400 units, more than
		// the 12,288 + 4,096 of both canvases, so the second canvas and the remainder should both
		// get work.
		for (int i = 0; i < 150; ++i) rects.push_back({i, next(1, 20), next(1, 30)});
		std::vector<Canvas> canvases{Canvas(128, 96), Canvas(64, 64)};
		Contents contents = contentsOf(rects), remainder;
		contents.Sort();
		const bool all = Canvas::Place(canvases, contents, remainder, rotate);
		EXPECT_EQ(all, remainder.contents.empty());
		EXPECT_FALSE(canvases[1].placed.empty()); // the first canvas overflowed into the second
		expectSoundPacking(canvases, rects, remainder);
		if (!rotate) {
			for (const auto& canvas : canvases)
				for (const auto& c : canvas.placed) EXPECT_FALSE(c.rotated);
		}
	}
}

TEST(BinPack, EmptyInputsAndMissingCanvases) {
	std::vector<Canvas> canvases{Canvas(8, 8)};
	Contents nothing, remainder;
	EXPECT_TRUE(Canvas::Place(canvases, nothing, remainder));
	EXPECT_TRUE(canvases[0].placed.empty());

	std::vector<Canvas> none;
	// With nothing to place the call succeeds even without a canvas: success means that nothing
	// was left over, not that something was placed.
	EXPECT_TRUE(Canvas::Place(none, nothing, remainder));
	const Contents two = contentsOf({{0, 1, 1}, {1, 2, 2}});
	EXPECT_FALSE(Canvas::Place(none, two, remainder));
	EXPECT_EQ(remainder.contents.size(), 2u);
}

TEST(BinPack, TurnsOnlyWhatFitsNoOtherWay) {
	{ // Too large either way: left in the remainder as handed in.
		std::vector<Canvas> canvases{Canvas(10, 10)};
		Contents remainder;
		// Place may try the turned form as well, 11 x 12, and then has to turn the content back
		// when that fails too.
		EXPECT_FALSE(Canvas::Place(canvases, contentsOf({{0, 12, 11}}), remainder));
		ASSERT_EQ(remainder.contents.size(), 1u);
		EXPECT_FALSE(remainder.contents[0].rotated);
		EXPECT_EQ(remainder.contents[0].size.width, 12);
		EXPECT_EQ(remainder.contents[0].size.height, 11);
	}
	{ // 8 x 3 fits a 4 x 10 canvas only turned.
		std::vector<Canvas> canvases{Canvas(4, 10)};
		Contents remainder;
		EXPECT_TRUE(Canvas::Place(canvases, contentsOf({{0, 8, 3}}), remainder));
		const auto& c = canvases[0].placed.at(0);
		EXPECT_TRUE(c.rotated);
		EXPECT_EQ(c.size.width, 3);
		EXPECT_EQ(c.size.height, 8);

		std::vector<Canvas> upright{Canvas(4, 10)};
		EXPECT_FALSE(Canvas::Place(upright, contentsOf({{0, 8, 3}}), remainder, false));
		EXPECT_FALSE(remainder.contents.at(0).rotated);
	}
}

TEST(BinPack, TouchingRectanglesShareAnEdgeAndCornersGrowTheList) {
	std::vector<Canvas> canvases{Canvas(4, 2)};
	Contents remainder;
	EXPECT_TRUE(Canvas::Place(canvases, contentsOf({{0, 2, 2}, {1, 2, 2}}), remainder));
	const auto& placed = canvases[0].placed;
	ASSERT_EQ(placed.size(), 2u);
	EXPECT_EQ(placed[0].coord.x, 0);
	EXPECT_EQ(placed[1].coord.x, 2);
	EXPECT_EQ(placed[1].coord.y, 0);
	// The corners go from (0, 0) to (2, 0), (0, 2) and then to (4, 0), (2, 2), (0, 2): each
	// placement uses up one and adds two, and (4, 0) stays although it lies on the canvas edge.
	EXPECT_EQ(canvases[0].corners.size(), 3u); // one corner more per placement, none pruned
	EXPECT_TRUE(std::is_sorted(canvases[0].corners.begin(), canvases[0].corners.end(), Canvas::TopToBottomLeftToRightSort));
}

namespace {
	// The packer as plainly described: the corner to the right goes to the front, the
	// one below to the back, the list is stably sorted before each search, and every
	// corner is tested against every placed rectangle.
	struct PlainCanvas {
		std::vector<BinPack2D::Coord> corners{BinPack2D::Coord{}};
		std::vector<BinPack2D::Content<int>> placed;
		bool unsorted = false;
		int width, height;

		bool fits(const BinPack2D::Coord& at, const BinPack2D::Content<int>& c) const {
			// Widened to 64 bits before adding, as an int sum of corner and size could overflow.
			if (std::int64_t(at.x) + c.size.width > width || std::int64_t(at.y) + c.size.height > height) return false;
			for (const auto& p : placed)
				if (c.Intersects(at, p)) return false;
			return true;
		}
		bool place(BinPack2D::Content<int>& c, bool rotate) {
			// Stability decides between corners equally far from the origin: they keep their list
			// order, so inserting at the front or at the back affects where later contents go.
			if (unsorted) std::stable_sort(corners.begin(), corners.end(), Canvas::TopToBottomLeftToRightSort);
			unsorted = false;
			// c is captured by reference, so the second search sees the turned size.
			auto find = [&] { return std::find_if(corners.begin(), corners.end(), [&](const auto& at) { return fits(at, c); }); };
			auto k = find();
			if (k == corners.end() && rotate) {
				c.Rotate();
				k = find();
				// Turned back so that a failed call leaves the content as it came.
				if (k == corners.end()) c.Rotate();
			}
			if (k == corners.end()) return false;
			// Copied because erase invalidates k, and the position is still needed for both new
			// corners.
			const auto at = *k;
			c.coord = at;
			corners.erase(k);
			corners.insert(corners.begin(), {at.x + c.size.width, at.y, 0});
			corners.push_back({at.x, at.y + c.size.height, 0});
			placed.push_back(c);
			unsorted = true;
			return true;
		}
	};
}

TEST(BinPack, PlacesExactlyWhereThePlainAlgorithmDoes) {
	// Many equal sizes (ties in both orderings), zero-sized contents and turned ones.
	std::uint64_t state = 17;
	auto next = [&](int low, int high) {
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return low + int((state >> 33) % std::uint64_t(high - low + 1));
	};
	for (int round = 0; round < 6; ++round) {
		const bool rotate = round % 2 == 0;
		std::vector<Rect> rects;
		for (int i = 0; i < 400; ++i) {
			const bool degenerate = next(0, 19) == 0;
			// About one in 20 is degenerate: height 0 and width 0 to 3, or 0 x 0 in rounds 2 and
			// 5. The others use steps of 3 and 2, widths 3 to 18 and heights 2 to 24, so equal
			// sizes and equal distances are frequent.
			rects.push_back({i, degenerate ? next(0, 3) * (round % 3 != 2) : next(1, 6) * 3, degenerate ? 0 : next(1, 12) * 2});
		}
		Contents contents = contentsOf(rects);
		contents.Sort();
		Canvas canvas(100 + round * 7, 90);
		// Filled by position, so the order of the members in PlainCanvas must stay as it is.
		PlainCanvas plain{{BinPack2D::Coord{}}, {}, false, canvas.width, canvas.height};
		for (auto content : contents.contents) {
			auto copy = content;
			// Each packer gets its own copy, since placing may turn it. The first disagreement
			// ends the test, as later positions depend on earlier ones.
			ASSERT_EQ(canvas.Place(content, rotate), plain.place(copy, rotate));
		}
		ASSERT_EQ(canvas.placed.size(), plain.placed.size());
		for (std::size_t i = 0; i < plain.placed.size(); ++i) {
			EXPECT_EQ(canvas.placed[i].content, plain.placed[i].content);
			EXPECT_EQ(canvas.placed[i].coord.x, plain.placed[i].coord.x);
			EXPECT_EQ(canvas.placed[i].coord.y, plain.placed[i].coord.y);
			EXPECT_EQ(canvas.placed[i].rotated, plain.placed[i].rotated);
		}
	}
}

TEST(BinPack, OrderingsOfCornersAndContents) {
	// (3, 4) and (5, 0) lie equally far from the origin: a stable sort keeps their order.
	std::vector<BinPack2D::Coord> corners{{5, 0, 0}, {3, 4, 0}, {1, 1, 0}, {0, 5, 0}};
	std::stable_sort(corners.begin(), corners.end(), Canvas::TopToBottomLeftToRightSort);
	EXPECT_EQ(corners[0].x, 1);
	EXPECT_EQ(corners[1].x, 5);
	EXPECT_EQ(corners[2].x, 3);
	EXPECT_EQ(corners[3].y, 5);
	// Far corners are compared without wrapping around.
	EXPECT_TRUE(Canvas::TopToBottomLeftToRightSort({46340, 0, 0}, {46341, 0, 0}));
	// Squared distances exceed 32 bits here: 50000 * 50000 * 2 is 5,000,000,000. The largest case,
	// two coordinates of 2147483647, gives a sum just below 2^63, which signed 64 bits still hold.
	EXPECT_TRUE(Canvas::TopToBottomLeftToRightSort({50000, 50000, 0}, {0, 2147483647, 0}));
	EXPECT_FALSE(Canvas::TopToBottomLeftToRightSort({2147483647, 2147483647, 0}, {1, 0, 0}));

	Contents contents = contentsOf({{0, 2, 5}, {1, 4, 1}, {2, 4, 3}, {3, 1, 9}});
	contents.Sort();
	std::vector<int> order;
	for (const auto& c : contents.contents) order.push_back(c.content);
	// Wider first, then taller: widths 4, 4, 2, 1, with height 3 ahead of height 1. Area does not
	// count, or id 0 with 10 would precede id 1 with 4.
	EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 3}));
}

TEST(BinPack, SecondCanvasTakesTheRestAndIsTaggedOne) {
	std::vector<Canvas> canvases{Canvas(4, 4), Canvas(4, 4)};
	Contents remainder;
	// The 4 x 4 content fills the first canvas completely, so the 3 x 3 one must move on.
	EXPECT_TRUE(Canvas::Place(canvases, contentsOf({{0, 4, 4}, {1, 3, 3}}), remainder));
	Contents collected;
	Canvas::Collect(canvases, collected);
	ASSERT_EQ(collected.contents.size(), 2u);
	EXPECT_EQ(collected.contents[0].content, 0);
	EXPECT_EQ(collected.contents[0].coord.z, 0);
	EXPECT_EQ(collected.contents[1].content, 1);
	EXPECT_EQ(collected.contents[1].coord.z, 1);
	EXPECT_EQ(canvases[1].placed.at(0).coord.z, 0); // z is set only on the collected copies
}
