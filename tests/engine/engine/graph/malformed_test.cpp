/*
 * Feeds broken graph documents to zy::graph::read and checks what remains in the graph and its
 * storage, and which lines reach the log. The first test is driven by a table: a row carries a
 * document, the error fragments it must produce and, if needed, a step that puts files beside the
 * document and a check of the result. Each row is read into its own folder, graph, storage and log
 * capture, so one row's results don't reach the next. The other two tests change process-wide
 * limits around a single read and put them back before the first assertion that could leave the
 * test early.
 */
#include <filesystem>
#include <functional>
#include <limits>

#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/string/base64.h>

#include "fixture.h"
#include "../../../support/fuzz_seeds.h"
#include "../../../support/log_capture.h"
#include "../../../support/temporary_folder.h"

namespace graphtest {
namespace {
	// A separate-buffer mesh of three float positions, its buffer named `buffer`, with the given
	// overrides of its vertex input and attribute.
	std::string meshRecord(const std::string& buffer, const std::string& input = "", const std::string& attribute = "") {
		// Both overrides are spliced in straight after a value, so a non-empty one must begin with
		// its own comma, as `, "offset": 4` does. Doubled braces come out of fmt as single ones.
		// The buffer name goes in unescaped, so it must need no JSON escaping.
		return fmt::format(R"({{"name": "m", "buffers": ["{}"], "inputs": {{"vertex": {{"count": 3 {}, "attributes": [{{
			"descriptor": {{"name": "position", "size": 12, "components": 3, "type": 8, "format": 106}}, "buffer": 0 {}}}]}}}}}})",
			buffer, input, attribute);
	}

	// Rows fill this in by position and may stop early, as the last two members default to empty
	// functions. A row that needs `prepare` but no `check` must still pass `{}` in the place of
	// `check`.
	struct MalformedCase {
		const char* name;
		std::string document;                          // the graph.json text
		// A fragment must occur in a line that starts with [ERROR]; the same words in a warning
		// don't count. Further errors don't fail the row, and an empty list asks nothing of the
		// log.
		std::vector<const char*> errors;               // fragments of the ERROR lines expected
		std::function<void(const pod::Graph&, const pod::Graph::Storage&)> check = {};
		// Runs before the document is read, as the buffers it names are looked for in the same
		// folder.
		std::function<void(const zy::test::TemporaryFolder&)> prepare = {};
	};

	const pod::Node& nodeAt(const pod::Graph& graph, std::size_t i) {
		static const pod::Node missing;
		return i < graph.nodes.size() ? graph.nodes[i] : missing;
	}
}

// Hostile and broken graph files load without a crash (the suite runs under the sanitizers),
// each with an ERROR naming what was dropped; the rest of the graph is still read.
TEST(GraphMalformed, BadPartsAreDroppedWithAnError) {
	// Three positions of 12 bytes fill these 36 bytes exactly. With an offset of 4 the last one
	// would end at 4 + 36 = 40, past the end. The overflow row's offset is 16 short of 2^64, so
	// adding 36 in 64 bits wraps round to 20, which a plain comparison with 36 would accept. The
	// rows' lambdas hold this string by reference, so it must be declared before the table and
	// outlive it.
	const std::string positions(36, '\0');
	const std::vector<MalformedCase> cases = {
		{"lists and records of the wrong kind", R"({"nodes": 5, "instances": {"b": 3, "a": {"name": "a"}}, "materials": "x", "root": [1]})",
			{"1 entries of \"instances\" are not objects", "1 entries of \"nodes\" are not objects", "1 entries of \"materials\""},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				// An object in place of a list is read entry by entry in key order, so "a" comes
				// first although the document writes "b" first. The 3 under "b" is no object and
				// becomes a record with an empty name.
				EXPECT_EQ(g.instances, (pod::Graph::names_t{"a", ""}));
				// The bare 5 counts as a list of one bad entry, which still takes a node's place
				// with default values.
				EXPECT_EQ(g.nodes.size(), 1u);
				EXPECT_EQ(at(s.materials, "").iAlbedo, -1);
				EXPECT_EQ(g.root.name, "");
			}},
		{"records without any keys", R"({"instances": [{}], "textures": [{}], "materials": [{}], "lights": [{}], "animations": [{}], "nodes": [{}], "root": {}})",
			{},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				// Where the stored form's defaults differ from a new record's, the stored form's hold.
				const auto& instance = at(s.instances, "");
				EXPECT_EQ(instance.model, mat4{});
				EXPECT_EQ(instance.color, (vec4{1, 1, 1, 1}));
				EXPECT_EQ(instance.bounds.min.x, std::numeric_limits<float>::max());
				EXPECT_EQ(at(s.textures, "").lerp, (vec4{0, 0, 0, 0}));
				EXPECT_EQ(at(s.textures, "").index, -1);
				EXPECT_EQ(at(s.materials, "").base, (vec4{0, 0, 0, 0}));
				EXPECT_EQ(at(s.materials, "").iAlbedo, -1);
				EXPECT_EQ(at(s.materials, "").fAlphaCutoff, 1.0f);
				EXPECT_EQ(at(s.animations, "").end, std::numeric_limits<float>::min());
				EXPECT_TRUE(g.lights.contains(""));
				EXPECT_EQ(g.root.index, 0);
				EXPECT_EQ(nodeAt(g, 0).parent, -1);
				EXPECT_EQ(nodeAt(g, 0).mesh, -1);
				EXPECT_EQ(nodeAt(g, 0).skin, -1);
			}},
		{"document not an object", R"([1, 2])", {"the document is not an object"}},
		{"unparseable document", R"({"nodes": [)", {"Failed to read JSON file"}},
		{"a child cycle", R"({"root": {"children": [0]}, "nodes": [
			{"index": 0, "children": [1]}, {"index": 1, "children": [2]}, {"index": 2, "children": [0, 1]}]})",
			{"lists node 0 as a child, which already has a parent", "lists node 1 as a child, which already has a parent"},
			[](const pod::Graph& g, const pod::Graph::Storage&) {
				// The root claims node 0, node 0 claims 1 and node 1 claims 2. Both children of
				// node 2 then have a parent already, so they are dropped and a plain chain is
				// left.
				EXPECT_EQ(nodeAt(g, 0).children, (zy::stl::vector<std::int32_t>{1}));
				EXPECT_TRUE(nodeAt(g, 2).children.empty());
				// Four tabs put node 2 below the root, node 0 and node 1, which shows the chain
				// itself was kept.
				EXPECT_NE(zy::graph::print(g).find("\t\t\t\tNode[2]"), std::string::npos);
			}},
		{"a cycle the root never reaches, and a node its own child", R"({"nodes": [
			{"index": 0, "children": [1]}, {"index": 1, "children": [0]}, {"index": 2, "children": [2, "x"]}]})",
			{"is its own descendant", "lists node 2 as a child, which is itself", "lists node 0 as a child, which already has a parent"},
			[](const pod::Graph& g, const pod::Graph::Storage&) {
				// Nodes 0 and 1 list each other and no root settles which comes first, so the
				// check accepts the loss of either link but not of both.
				EXPECT_EQ(nodeAt(g, 0).children.size() + nodeAt(g, 1).children.size(), 1u);
				EXPECT_TRUE(nodeAt(g, 2).children.empty()) << "a non-number child reads as 0, which has a parent";
			}},
		{"a parent cycle", R"({"nodes": [{"index": 0, "parent": 1}, {"index": 1, "parent": 0}, {"index": 2, "parent": 2}]})",
			{"is its own ancestor", "is its own parent"},
			[](const pod::Graph& g, const pod::Graph::Storage&) {
				EXPECT_TRUE(nodeAt(g, 0).parent == -1 || nodeAt(g, 1).parent == -1);
				EXPECT_EQ(nodeAt(g, 2).parent, -1);
				// The parent index and the transform's pointer have to be cleared together:
				// following a transform that refers to itself would never end.
				EXPECT_EQ(nodeAt(g, 2).transform.reference, nullptr);
			}},
		{"indices out of range", R"({"nodes": [{"index": 5, "parent": 9, "mesh": 3, "skin": -4, "children": [7, -1]}],
			"root": {"index": -1, "children": [0], "mesh": 0},
			"skins": [{"name": "s", "joints": [0, 5], "inverseBindMatrices": [[], []]}],
			"animations": [{"name": "a", "samplers": [{"inputs": [0]}], "channels": [{"node": 0, "sampler": 0}, {"node": 8}, {"node": 0, "sampler": 4}, {"node": -1}]}],
			"materials": [{"name": "m", "iAlbedo": 6, "iNormal": 0}], "textures": [{"name": "t", "index": 9, "sampler": 0}]})",
			{"says it is node 5", "refers to parent node 9 of 1", "refers to mesh 3 of 0", "refers to skin -4 of 1", "lists child 7 of 1 nodes",
				"lists child -1 of 1 nodes", "the root \"\" refers to mesh 0 of 0", "skin s names joint 5 of 1 nodes", "channel \"\" for node 8 of 1",
				"for node 0 of 1 through sampler 4 of 1", "material m refers to texture 6 of 1", "texture t refers to image 9 of 0", "refers to sampler 0 of 0"},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				const auto& n = nodeAt(g, 0);
				// The place in the list wins over the index the record states, here 0 over 5.
				EXPECT_EQ(n.index, 0);
				EXPECT_EQ(n.parent, -1);
				EXPECT_EQ(n.mesh, -1);
				EXPECT_EQ(n.skin, -1);
				EXPECT_TRUE(n.children.empty());
				// One bad joint empties the whole list, including the valid joint 0.
				EXPECT_TRUE(at(s.skins, "s").joints.empty());
				// Of the four channels only the one with node 0 and sampler 0 stays; node 8,
				// sampler 4 and node -1 each cost their channel.
				EXPECT_EQ(at(s.animations, "a").channels.size(), 1u);
				EXPECT_EQ(at(s.materials, "m").iAlbedo, -1);
				EXPECT_EQ(at(s.materials, "m").iNormal, 0) << "an index in range stays";
				EXPECT_EQ(at(s.textures, "t").index, -1);
			}},
		// The file layer says which file is missing; that the mesh goes with it is a WARNING.
		{"a missing buffer file", "{\"meshes\": [" + meshRecord("gone.bin") + "]}", {"Could not open file"},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				// The name stays in the graph's list although the stored mesh has lost its
				// attributes.
				EXPECT_EQ(g.meshes, (pod::Graph::names_t{"m"}));
				EXPECT_TRUE(at(s.meshes, "m").vertex.attributes.empty());
			}},
		{"a mesh name listed twice", "{\"meshes\": [" + meshRecord("gone.bin") + ", " + meshRecord("p.bin") + "]}", {},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				// The last record stands, whole, as the storage keeps it.
				EXPECT_EQ(g.meshes, (pod::Graph::names_t{"m", "m"}));
				const auto& m = at(s.meshes, "m");
				// Guards the indexing below. A failed ASSERT returns from this lambda only, so the
				// loop still goes on to the remaining rows.
				ASSERT_EQ(m.buffers.size(), 1u);
				EXPECT_EQ(m.buffers[0].size(), 36u);
				EXPECT_EQ(m.vertex.count, 3u);
			},
			[&](const zy::test::TemporaryFolder& f) { f.put("p.bin", positions); }},
		{"an attribute past its buffer", "{\"meshes\": [" + meshRecord("p.bin", "", ", \"offset\": 4") + "]}", {"mesh m is dropped", "reach past the end of its 36-byte buffer"}, {},
			[&](const zy::test::TemporaryFolder& f) { f.put("p.bin", positions); }},
		{"an offset that would overflow", "{\"meshes\": [" + meshRecord("p.bin", "", ", \"offset\": 18446744073709551600") + "]}", {"mesh m is dropped"}, {},
			[&](const zy::test::TemporaryFolder& f) { f.put("p.bin", positions); }},
		{"a shared buffer that does not exist", "{\"meshes\": [" + meshRecord("p.bin", ", \"interleaved\": 3") + "]}", {"the vertex input shares buffer 3 of 1"}, {},
			[&](const zy::test::TemporaryFolder& f) { f.put("p.bin", positions); }},
		{"a truncated gz buffer", "{\"meshes\": [" + meshRecord("p.bin.gz") + "]}", {"Zlib: failed to read"}, {},
			[&](const zy::test::TemporaryFolder& f) {
				ext::zlib::compressToFile(f.file("whole.gz"), positions.data(), positions.size());
				const auto whole = zy::test::TemporaryFolder::get(f.file("whole.gz"));
				// A gzip stream ends in 8 bytes of checksum and length. Cutting 6 leaves that
				// trailer incomplete, so the read has to fail even though the compressed data
				// before it is whole.
				f.put("p.bin.gz", whole.substr(0, whole.size() - 6));
			}},
		{"buffer names leading out of the folder", R"({"meshes": [{"name": "m", "buffers": ["../secret.bin", "/etc/passwd", "a/../../b"]}]})",
			{"refers to the buffer \"../secret.bin\" outside", "\"/etc/passwd\" outside", "\"a/../../b\" outside"},
			[](const pod::Graph&, const pod::Graph::Storage& s) {
				const auto& m = at(s.meshes, "m");
				// A refused buffer keeps its slot, empty, so the positions of the others don't
				// shift. The third name enters `a`, then climbs two levels and so ends one above
				// the folder.
				ASSERT_EQ(m.buffers.size(), 3u);
				for (const auto& b : m.buffers) EXPECT_TRUE(b.empty());
			}},
		{"documents named outside the folder", R"({"meshes": [{"name": "m", "filename": "../m.json"}], "animations": ["../../a.json", {"filename": "/a.json"}]})",
			{"refusing the mesh document \"../m.json\"", "refusing the animation document \"../../a.json\"", "refusing the animation document \"/a.json\""}},
		{"a missing mesh document, image and animation", R"({"meshes": [{"name": "m", "filename": "m.json"}], "images": [{"name": "i", "filename": "sub/i.png"}], "animations": ["a.json"]})",
			{"Failed to read JSON file", "i.png"},
			[](const pod::Graph& g, const pod::Graph::Storage& s) {
				EXPECT_EQ(g.animations, (pod::Graph::names_t{""})) << "an unreadable animation is stored under the bare key";
				EXPECT_TRUE(at(s.images, "i").getPixels().empty());
			}},
		{"a huge inline image", R"({"images": [{"name": "big", "size": [100000, 100000], "channels": 4, "bpp": 8, "data": "AAAA"}]})",
			{"image big declares 100000x100000 pixels"},
			[](const pod::Graph&, const pod::Graph::Storage& s) { EXPECT_TRUE(at(s.images, "big").getPixels().empty()); }},
		{"inline pixels shorter than declared", R"({"images": [{"name": "short", "size": [2, 2], "channels": 4, "bpp": 8, "data": "AAAA"}]})",
			{"image short holds 3 bytes of pixels where 2x2 pixels of 4 bytes need 16"}},
	};

	for (const auto& c : cases) {
		// Adds the row's name to failures reported below, including those from inside `check`.
		SCOPED_TRACE(c.name);
		zy::test::TemporaryFolder folder;
		if (c.prepare) c.prepare(folder);
		const auto path = folder.put("graph.json", c.document);
		// The prefix is one NUL byte. It needs the count constructor, as the literal "\0" would
		// convert to an empty string and add nothing.
		zy::test::fuzzSeed("graph", std::string(1, '\0') + c.document);
		pod::Graph graph;
		pod::Graph::Storage storage;
		// Has to exist before the read to catch the lines it logs.
		test::LogCapture log;
		zy::graph::read(path, {}, graph, storage);
		const auto lines = log.lines();
		for (const char* error : c.errors) {
			EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
				return line.starts_with("[ERROR]") && line.find(error) != std::string::npos;
			})) << "no ERROR with: " << error;
		}
		if (c.check) c.check(graph, storage);
	}
}

// A gzip buffer is never inflated past the configured limit, nor a raw one read past it.
TEST(GraphMalformed, BuffersAboveTheLimitAreNotRead) {
	zy::test::TemporaryFolder folder;
	// A run of equal bytes compresses to far less than the 4096 set below, so the size of the gz
	// file gives no hint; only inflating it shows that it is too large.
	const std::string zeros(100000, '\0');
	ext::zlib::compressToFile(folder.file("bomb.bin.gz"), zeros.data(), zeros.size());
	folder.put("big.bin", zeros);
	const auto path = folder.put("graph.json", R"({"meshes": [{"name": "m", "buffers": ["bomb.bin.gz", "big.bin"]}]})");

	const auto limit = zy::graph::maxBufferSize;
	zy::graph::maxBufferSize = 4096;
	pod::Graph graph;
	pod::Graph::Storage storage;
	test::LogCapture log;
	zy::graph::read(path, {}, graph, storage);
	// Put back before the assertions: a failing ASSERT_EQ returns at once and would leave the
	// small limit in force for later tests.
	zy::graph::maxBufferSize = limit;

	const auto& m = at(storage.meshes, "m");
	ASSERT_EQ(m.buffers.size(), 2u);
	EXPECT_TRUE(m.buffers[0].empty());
	EXPECT_TRUE(m.buffers[1].empty());
	const auto lines = log.lines();
	EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("inflates to more than 4096 bytes") != std::string::npos; }));
	// The raw file is refused with its full size in the message, while the gzip one can only be
	// said to pass 4096.
	EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("big.bin: its 100000 bytes are more than the 4096 a graph buffer may take") != std::string::npos; }));
}

// An image stored in the document is also within what any image may be, which the device brings
// within its own images: a "max image size" past it keeps no such image from being refused.
TEST(GraphMalformed, InlineImagesStayWithinTheDevicesImages) {
	zy::test::TemporaryFolder folder;
	// 100 pixels of four one-byte channels, exactly what the record declares, so the image can't
	// be refused for missing data.
	const std::string pixels(100 * 4, '\x7f');
	const std::string data = zy::string::base64::encode(pixels);
	const auto path = folder.put("graph.json", R"({"images": [{"name": "wide", "size": [100, 1], "channels": 4, "bpp": 8, "data": ")" + data + R"("},
		{"name": "fits", "size": [64, 1], "channels": 4, "bpp": 8, "data": ")" + zy::string::base64::encode(pixels.substr(0, 64 * 4)) + R"("}]})");

	const auto limit = zy::graph::maxImageSize;
	const auto images = zy::Image::maxDimension.load();
	// Lifts the graph's own limit out of the way, leaving the 64 set on zy::Image as the one that
	// decides.
	zy::graph::maxImageSize = std::numeric_limits<std::uint32_t>::max();
	zy::Image::maxDimension = 64;
	pod::Graph graph;
	pod::Graph::Storage storage;
	test::LogCapture log;
	zy::graph::read(path, {}, graph, storage);
	zy::graph::maxImageSize = limit;
	zy::Image::maxDimension = images;

	EXPECT_TRUE(at(storage.images, "wide").getPixels().empty());
	// 64 pixels a side is still allowed, so the limit is inclusive, and all 256 bytes arrive.
	EXPECT_EQ(at(storage.images, "fits").getPixels().size(), 64u * 4);
	EXPECT_TRUE(log.mentions("image wide declares 100x1 pixels of 4 channels of 8 bits, beyond the limits (64 pixels a side")) << log.lines().size();
}
}
