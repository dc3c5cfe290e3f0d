/*
 * Follows a text from its string to the mesh and atlas its element shows. The first tests run
 * colour tags, UTF-16 conversion and layout on made-up glyph metrics, so positions can be worked
 * out by hand. The later ones create label entities with a real font and look at the components,
 * the hooks called on the way and the shared glyph store. In those, gui:UpdateText lays the text
 * out again and gui:Update hands the result to the element.
 */
#include "fixture.h"

#include <cstring>
#include <filesystem>
#include <map>

#include <ext/behaviors/gui/text/behavior.h>
#include <ext/behaviors/gui/text/block.h>
#include <ext/behaviors/gui/text/glyphs.h>
#include <ext/behaviors/gui/text/layout.h>
#include <ext/behaviors/gui/text/mesh.h>
#include <zy/utils/mesh/atlas.h>
#include <zy/utils/mesh/mesh.h>

namespace {
	namespace text = ext::gui::text;
	using zy::test::GuiFixture;

	// Glyphs of made-up metrics: every letter w x h with bearing (1, h - 2) and advance w + 2;
	// 'W' is wider and taller.
	class FakeGlyphs {
	public:
		// Metrics are filled in once, when a code is first asked for. References handed out stay
		// valid because std::map doesn't move its entries on insertion.
		const zy::Glyph& operator()(std::uint64_t code) {
			auto [found, added] = glyphs.try_emplace(code);
			zy::Glyph& glyph = found->second;
			if (added) {
				// 'A' is 10x16 with advance 12, 'W' is 20x30 with advance 22, and a space has no
				// size but still an advance of 2.
				const std::uint32_t w = code == 'W' ? 20 : code == ' ' ? 0 : 10, h = code == 'W' ? 30 : code == ' ' ? 0 : 16;
				glyph.setSize({w, h});
				glyph.setBearing({1, static_cast<std::int32_t>(h) - 2});
				glyph.setAdvance({static_cast<std::int32_t>(w) + 2, 0});
			}
			return glyph;
		}
		text::GlyphSource source() {
			// The return type is spelled out because a lambda would otherwise return a copy,
			// leaving the source with a reference to a temporary. The source captures this, so the
			// FakeGlyphs must outlive it.
			return [this](std::uint64_t code) -> const zy::Glyph& { return (*this)(code); };
		}

	private:
		std::map<std::uint64_t, zy::Glyph> glyphs;
	};

	// Tags are read first, which leaves a marker in the text for each one and its colour in a
	// list; the layout then needs both, with the base colour as the list's first entry.
	text::Layout lay(const std::string& string, FakeGlyphs& glyphs, pod::Vector3f base = {1, 1, 1}) {
		const auto tagged = text::readColourTags(string, base);
		return text::layout(text::utf16(tagged.text), tagged.colors, base, glyphs.source());
	}

	class GuiText : public GuiFixture {
	protected:
		void SetUp() override {
			GuiFixture::SetUp();
			std::filesystem::create_directories(folder.file("fonts"));
			std::filesystem::copy_file(std::string(ZY_TEST_SOURCE_DIR) + "/data/fonts/DejaVuSans.ttf", folder.file("fonts/DejaVuSans.ttf"));
		}

		zy::Entity& label(const std::string& metadata) { return element(R"({"type": "Gui", "name": "Label", "metadata": )" + metadata + "}"); }
		static ext::GuiGlyphBehavior::Metadata& settings(zy::Entity& entity) { return entity.getComponent<ext::GuiGlyphBehavior::Metadata>(); }
	};
}

TEST_F(GuiText, ColourTagsColourWhatFollowsThem) {
	FakeGlyphs glyphs;
	const auto laid = lay("A${#FF0000}B${#00ff00}C", glyphs, {0.5f, 0.5f, 0.5f});
	ASSERT_EQ(laid.boxes.size(), 3u) << "tags make no boxes";
	EXPECT_EQ(laid.boxes[0].code, u'A');
	EXPECT_EQ(laid.boxes[0].color, (pod::Vector3f{0.5f, 0.5f, 0.5f})) << "the element's colour";
	EXPECT_EQ(laid.boxes[1].color, (pod::Vector3f{1, 0, 0}));
	EXPECT_EQ(laid.boxes[2].color, (pod::Vector3f{0, 1, 0}));

	// Five digits, letters that aren't hexadecimal, and a missing closing brace: each stays in the
	// text as written, and the list holds the base colour alone.
	for (const char* literal : {"${#FF000}x", "${#GG0000}", "${#FF0000"}) {
		const auto tagged = text::readColourTags(literal, {1, 1, 1});
		EXPECT_EQ(tagged.text, literal) << "no tag";
		EXPECT_EQ(tagged.colors.size(), 1u);
	}

	std::string many;
	// Odd rounds write blue and even rounds black, so the last of the 128 tags is the blue one
	// that must survive as text.
	for (int i = 0; i < 128; ++i) many += "${#0000" + std::string(i % 2 ? "ff" : "00") + "}x";
	const auto tagged = text::readColourTags(many, {1, 1, 1});
	EXPECT_EQ(tagged.colors.size(), 128u) << "the base and 127 tags";
	EXPECT_EQ(std::count(tagged.text.begin(), tagged.text.end(), text::colourMarker), 127);
	EXPECT_TRUE(tagged.text.ends_with("${#0000ff}x\n(error formatting)")) << "the 128th stays as written";
}

TEST_F(GuiText, LinesTabsAndSpaces) {
	FakeGlyphs glyphs;
	// Line height 16, average width 10: a tab is 40, a space 10.
	const auto laid = lay("AB\nCD", glyphs);
	ASSERT_EQ(laid.boxes.size(), 4u);
	// Boxes are stored as fractions of 1920x1080, so they are multiplied back into pixels here.
	const auto at = [&](std::size_t i) { return pod::Vector2f{laid.boxes[i].box.x * 1920, laid.boxes[i].box.y * 1080}; };
	// The bearing puts A at x 1, and its top lies at line height 16 less bearing 14, which is 2. B
	// follows an advance of 12 later, at 13, and the second line starts 16 lower, at 18.
	EXPECT_EQ(at(0), (pod::Vector2f{1, 2}));
	EXPECT_EQ(at(1), (pod::Vector2f{13, 2}));
	EXPECT_EQ(at(2), (pod::Vector2f{1, 18})) << "the next line, from x 0 again";
	EXPECT_EQ(at(3), (pod::Vector2f{13, 18}));
	EXPECT_FLOAT_EQ(laid.boxes[0].box.z, 10.0f / 1920);
	EXPECT_FLOAT_EQ(laid.boxes[0].box.w, 16.0f / 1080);

	// One tall glyph sets every line's height; spaces count in the average width.
	const auto spaced = lay("A B\tC\nW", glyphs);
	ASSERT_EQ(spaced.boxes.size(), 4u);
	// The five measured glyphs A, space, B, C and W average 50 / 5 = 10, so a tab is 40 and a
	// space 10. B then lands at 12 + 10 + 1 = 23 and C at 12 + 10 + 12 + 40 + 1 = 75.
	const float tab = (10 + 0 + 10 + 10 + 20) / 5.0f * 4;
	EXPECT_FLOAT_EQ(spaced.boxes[1].box.x * 1920, 12 + tab / 4 + 1) << "a space moves a quarter tab";
	EXPECT_FLOAT_EQ(spaced.boxes[2].box.x * 1920, 12 + tab / 4 + 12 + tab + 1) << "a tab moves a whole tab";
	// W's 30 pixels set the line height, so A's top is 30 - 14 = 16 on the first line and W's is
	// 60 - 28 = 32 on the second.
	EXPECT_FLOAT_EQ(spaced.boxes[0].box.y * 1080, 30 - 14);
	EXPECT_FLOAT_EQ(spaced.boxes[3].box.y * 1080, 60 - 28);

	EXPECT_TRUE(lay("", glyphs).boxes.empty());
	EXPECT_TRUE(lay("\t\n ", glyphs).boxes.empty()) << "nothing measured: no tab width to divide by";
}

TEST_F(GuiText, IllFormedUtf8GivesOneReplacementPerSequence) {
	struct Case {
		std::string bytes;
		std::u16string units;
	};
	// A cut-off but so far valid sequence gives one replacement, as with e2 96 before b. Bytes
	// that can't begin or continue a valid one give one each: two for the overlong c0 af, three
	// for the surrogate ed a0 80, four for f4 90 80 80 above U+10FFFF. The literal before b is
	// split because b would otherwise be read as another hex digit.
	for (const auto& [bytes, units] : std::vector<Case>{
			 {"a\xc3\xa9", u"a\u00e9"},
			 {"\xe2\x96\x88", u"\u2588"},
			 {"\xf0\x9f\x98\x80", u"\U0001F600"},
			 {"\xff", u"\ufffd"},
			 {"\x80\x80", u"\ufffd\ufffd"},
			 {"\xe2\x96" "b", u"\ufffd" "b"},
			 {"\xc0\xaf", u"\ufffd\ufffd"},
			 {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
			 {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
			 {"\xf0\x9f\x98", u"\ufffd"},
		 })
		EXPECT_EQ(text::utf16(bytes), units) << bytes.size();
}

// 16-bit indices wrap past 10,922 boxes: the text stops there, and says so once.
TEST_F(GuiText, ATextStopsAtTheBoxesItsIndicesCanReach) {
	FakeGlyphs glyphs;
	const auto laid = lay(std::string(12000, 'A'), glyphs);
	// Each box takes six vertices, and 65536 / 6 leaves room for 10922 whole boxes; the other 1078
	// letters are counted as dropped.
	EXPECT_EQ(laid.boxes.size(), 10922u);
	EXPECT_EQ(laid.dropped, 12000u - 10922u);

	test::LogCapture log;
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf", "string": ")" + std::string(20000, 'x') + R"("})");
	const auto& mesh = entity.getComponent<zy::Mesh>();
	EXPECT_EQ(mesh.vertex.count, 10922u * 6);
	EXPECT_EQ(mesh.index.count, 10922u * 6);
	std::uint16_t last = 0;
	// The last index sits two bytes per entry into the index buffer, at entry 65531. It equals its
	// own position and still fits 16 bits, so nothing wrapped.
	std::memcpy(&last, mesh.buffers.at(static_cast<std::size_t>(mesh.index.attributes[0].buffer)).data() + 2 * (10922 * 6 - 1), 2);
	EXPECT_EQ(last, 10922 * 6 - 1);
	std::size_t warnings = 0;
	// 20000 letters less the 10922 kept leave 9078 for the warning.
	for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos && line.find("9078 glyphs past the first 10922") != std::string::npos;
	EXPECT_EQ(warnings, 1u);
}

TEST_F(GuiText, ATextBecomesAnAtlasAndAMeshForItsElement) {
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf", "string": "${#FF3030}AB A", "color": [0, 0, 1, 1]})");
	const auto& element = gui(entity);
	EXPECT_EQ(element.scaling, "none");
	const auto& atlas = entity.getComponent<zy::Atlas>();
	// The space has no tile and A's is reused, so the string needs tiles for A and B alone, while
	// its three boxes make 18 vertices.
	EXPECT_EQ(atlas.getImages().size(), 2u) << "one tile for both A";
	EXPECT_EQ(atlas.getAtlas().getChannels(), 1u) << "distance fields";
	const auto& mesh = entity.getComponent<zy::Mesh>();
	ASSERT_EQ(mesh.vertex.count, 18u);
	EXPECT_EQ(element.size, atlas.getAtlas().getDimensions()) << "the atlas went to the element";
	std::vector<text::Mesh> vertices(18);
	// Interleaving puts the attributes into one buffer of whole records; the size check that
	// follows guards the copy into text::Mesh.
	const auto records = mesh.interleave();
	ASSERT_EQ(records.buffers.at(0).size(), sizeof(text::Mesh) * 18);
	std::memcpy(vertices.data(), records.buffers.at(0).data(), sizeof(text::Mesh) * 18);
	// The tag's 30 is hexadecimal, 48 of 255, and it replaces the blue from the label's document.
	EXPECT_EQ(vertices[0].color, (pod::Vector4f{1, 48.0f / 255, 48.0f / 255, 0})) << "alpha 0: the field decides";
	// y grows downwards here, so the bottom corner has the larger value.
	EXPECT_GT(vertices[0].position.y, vertices[1].position.y) << "the first corner is the glyph's bottom left";
	EXPECT_GT(vertices[2].position.x, vertices[1].position.x);
	// A box is two triangles of three vertices, and the second starts again at the first one's
	// corner.
	EXPECT_EQ(vertices[0].position, vertices[3].position);
	const auto& document = stored(entity);
	EXPECT_EQ(document["shaders"]["vertex"], zy::io::inRoot("shaders/gui/text/vert.spv"));
	EXPECT_EQ(document["shaders"]["fragment"], zy::io::inRoot("shaders/gui/text/frag.spv"));
}

TEST_F(GuiText, OnlyTextAndGlyphSettingsRebuild) {
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf", "string": "Hi"})");
	int rebuilds = 0;
	// The hook is added after the label exists, so its first layout isn't counted.
	zy::hooks.addHook(expanded("gui:UpdateText.%UID%", entity), [&](ext::json::Value&) { ++rebuilds; });
	const auto deserialize = [&](const char* json) {
		zy::Serializer document(ext::json::Value::parse(json));
		settings(entity).deserialize(entity, document);
	};
	deserialize(R"({"stroke": [1, 0, 0, 1], "weight": 0.3, "scale": 2, "range": [100, 140]})");
	EXPECT_EQ(rebuilds, 0) << "shader settings";
	deserialize(R"({"padding": [4, 4]})");
	EXPECT_EQ(rebuilds, 1);
	deserialize(R"({"string": "Hi"})");
	EXPECT_EQ(rebuilds, 1) << "the same text";
	// Two changes in one document lead to one rebuild, not two.
	deserialize(R"({"string": "Ho", "spread": 3})");
	EXPECT_EQ(rebuilds, 2);

	const auto block = text::glyphBlock(settings(entity));
	// The block is checked byte by byte: stroke in 0 to 15, the range and the spread as integers
	// in 16 to 27, weight at 28 and scale at 32. The 36 bytes used are filled up with zeros to 48,
	// a multiple of 16.
	unsigned char bytes[48];
	std::memcpy(bytes, &block, sizeof(bytes));
	float floats[4];
	std::int32_t ints[3];
	std::memcpy(floats, bytes, 16);
	std::memcpy(ints, bytes + 16, 12);
	EXPECT_EQ((std::vector<float>(floats, floats + 4)), (std::vector<float>{1, 0, 0, 1}));
	EXPECT_EQ((std::vector<std::int32_t>(ints, ints + 3)), (std::vector<std::int32_t>{100, 140, 3}));
	float weightScale[2];
	std::memcpy(weightScale, bytes + 28, 8);
	EXPECT_FLOAT_EQ(weightScale[0], 0.3f);
	EXPECT_FLOAT_EQ(weightScale[1], 2.0f);
	for (std::size_t i = 36; i < 48; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(GuiText, AnEmptyTextStillUpdatesItsElement) {
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf"})");
	int updates = 0;
	zy::hooks.addHook(expanded("gui:Update.%UID%", entity), [&](ext::payloads::GuiInitializationPayload& payload) {
		++updates;
		EXPECT_EQ(payload.mesh->vertex.count, 0u);
	});
	// An empty object changes no setting, so this lays out the missing string again; the element
	// must still hear of it once, with a mesh of no vertices.
	entity.callHook("gui:UpdateText.%UID%", ext::json::Value(ext::json::Value::object()));
	EXPECT_EQ(updates, 1);
	EXPECT_TRUE(entity.getComponent<zy::Atlas>().getImages().empty());
}

TEST_F(GuiText, CoverageTextsHaveFourChannelsAndKeepTheirShaders) {
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf", "string": "Ab", "sdf": false, "shaders": {"vertex": "/mine.spv"}})");
	const auto& atlas = entity.getComponent<zy::Atlas>();
	EXPECT_EQ(atlas.getAtlas().getChannels(), 4u);
	EXPECT_EQ(stored(entity)["shaders"]["vertex"], "/mine.spv");
	// With sdf off no text shader is filled in: the document's vertex path stays and the fragment
	// entry remains null.
	EXPECT_TRUE(stored(entity)["shaders"]["fragment"].is_null());
}

TEST_F(GuiText, GlyphsAreSharedBySettingsAndFontsHaveFacesOfTheirOwn) {
	// The copy has the same outlines under another name, so only a separate face and glyph cache
	// can tell the two fonts apart.
	std::filesystem::copy_file(folder.file("fonts/DejaVuSans.ttf"), folder.file("fonts/Other.ttf"));
	auto& store = text::glyphs();
	zy::Entity& first = label(R"({"font": "DejaVuSans.ttf", "string": "Q"})");
	auto& font = store.font(zy::io::inRoot("fonts/DejaVuSans.ttf"));
	// The later labels are measured against this count, so glyphs already in the store don't
	// matter.
	const std::size_t cached = font.glyphs.size();
	label(R"({"font": "DejaVuSans.ttf", "string": "QQ"})");
	EXPECT_EQ(font.glyphs.size(), cached) << "the same settings share the glyph";
	label(R"({"font": "DejaVuSans.ttf", "string": "Q", "padding": [3, 3]})");
	EXPECT_EQ(font.glyphs.size(), cached + 1) << "other padding, another glyph";

	// A font asked for by a rebuild lays out and packs with its own face.
	first.callHook("gui:UpdateText.%UID%", ext::json::Value(ext::json::Value::parse(R"({"font": "Other.ttf"})")));
	auto& other = store.font(zy::io::inRoot("fonts/Other.ttf"));
	EXPECT_NE(other.face.face, font.face.face);
	EXPECT_EQ(other.glyphs.size(), 1u);
	EXPECT_EQ(first.getComponent<zy::Mesh>().vertex.count, 6u);
	// Default settings with the other font's name must lead to the glyph the rebuild made: the
	// lookup goes by settings, which the lambda builds in place.
	EXPECT_TRUE(store.find(other, u'Q', [&] {
		auto settings = ext::GuiGlyphBehavior::Metadata();
		settings.font = "Other.ttf";
		return settings;
	}()).generated());
}

// Padding past what a glyph of the text's size may cover leaves its glyphs empty, and the
// padding is reported once, not once per glyph: again only for another padding.
TEST_F(GuiText, PaddingPastTheGlyphBoundIsReportedOnce) {
	test::LogCapture log;
	const auto refusals = [&] {
		std::size_t errors = 0, refused = 0;
		for (const auto& line : log.lines()) {
			errors += line.find("[ERROR]") != std::string::npos;
			refused += line.find("with its padding of") != std::string::npos;
		}
		// Comparing both counts makes sure that no error of another kind was logged.
		EXPECT_EQ(errors, refused);
		return refused;
	};
	zy::Entity& entity = label(R"({"font": "DejaVuSans.ttf", "string": "Hello world!", "padding": [200, 200]})");
	EXPECT_EQ(entity.getComponent<zy::Mesh>().vertex.count, 11u * 6) << "still laid out: a box for each glyph but the space";
	EXPECT_EQ(refusals(), 1u);
	// The string and the sdf setting differ, yet no second report follows, as neither is part of
	// what the report is remembered by.
	label(R"({"font": "DejaVuSans.ttf", "string": "Other words", "padding": [200, 200], "sdf": false})");
	EXPECT_EQ(refusals(), 1u) << "the same padding at the same size";
	label(R"({"font": "DejaVuSans.ttf", "string": "More", "padding": [300, 300]})");
	EXPECT_EQ(refusals(), 2u);
}

TEST_F(GuiText, AMissingFontLeavesAnEmptyTextAndSaysSo) {
	test::LogCapture log;
	const std::string output = zy::test::stdoutOf([&] {
		zy::Entity& entity = label(R"({"font": "Nowhere.ttf", "string": "Lost"})");
		// Four letters still make four boxes of six vertices, so a font that can't be opened
		// changes the boxes' size and not their number.
		EXPECT_EQ(entity.getComponent<zy::Mesh>().vertex.count, 24u) << "boxes without size";
		// This path climbs out of the fonts folder. Its three letters are still laid out, and it
		// adds a warning of its own.
		zy::Entity& outside = label(R"({"font": "../../etc/fonts.ttf", "string": "Out"})");
		EXPECT_EQ(outside.getComponent<zy::Mesh>().vertex.count, 18u);
	});
	EXPECT_NE(output.find("Could not open file: "), std::string::npos) << output;
	EXPECT_NE(output.find("fonts/Nowhere.ttf: No such file or directory"), std::string::npos) << output;
	std::size_t warnings = 0;
	for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos;
	// The two texts have seven letters between them, so a warning for each glyph would give seven.
	EXPECT_EQ(warnings, 2u) << "one per font";
}
