// What a small file that declares much makes each decoder take: one row for each decoder and
// each length or count its files state (a chunk, a header, a container, a trailer, a page, a
// glyph box, a buffer), far past what the file holds. Every read takes no more than its kind's
// bound and a fixed allowance for the decoder's own state (the bounds are set small here, so a
// gigabyte would show), and a refused file is said in one line that names it.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <nlohmann/json.hpp>

#include <zy/engine/graph/settings.h>
#include <zy/ext/freetype/freetype.h>
#include <zy/ext/gltf/gltf.h>
#include <zy/ext/json/encoding.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/image/image.h>
#include <zy/utils/serialize/serializer.h>
#include <zy/utils/string/base64.h>

#include "engine/ext/oal/audio_fixture.h"
#include "support/allocation_peak.h"
#include "support/declaring_files.h"
#include "support/fuzz_seeds.h"
#include "support/ogg_tone.h"

namespace {
	using namespace test::declaring;
	constexpr std::uint64_t MiB = 1 << 20;
	// The decoders' own state beside what the bounds hold: tables, windows, structures.
	constexpr std::int64_t allowance = 1 * MiB;

	// The kinds' bounds while a test runs, put back after it.
	class DeclaredLengths : public test::AudioTest {
	protected:
		static constexpr std::uint32_t side = 1024;
		static constexpr std::uint64_t values = 4096;
		static constexpr std::uint64_t fileBytes = 1 * MiB;

		void SetUp() override {
			test::AudioTest::SetUp();
			zy::Image::maxDimension = side;
			ext::json::maxValues = values;
			ext::zlib::maxSize = fileBytes;
			zy::graph::maxBufferSize = fileBytes;
			zy::audio::maxDecodedBytes = fileBytes;
			for (const char* kind : {"textures", "entities", "audio", "fonts", "models"}) std::filesystem::create_directories(folder.file(kind));
		}
		void TearDown() override {
			zy::Image::maxDimension = saved.side;
			ext::json::maxValues = saved.values;
			ext::zlib::maxSize = saved.zlib;
			zy::graph::maxBufferSize = saved.buffer;
			zy::audio::maxDecodedBytes = saved.sound;
			test::AudioTest::TearDown();
		}

		struct {
			std::uint32_t side = zy::Image::maxDimension.load();
			std::uint64_t values = ext::json::maxValues.load();
			std::uint64_t zlib = ext::zlib::maxSize.load();
			std::uint64_t buffer = zy::graph::maxBufferSize;
			std::uint64_t sound = zy::audio::maxDecodedBytes.load();
		} saved;
	};

	// What each kind of file may take while it is read.
	std::uint64_t imageBound() { return zy::Image::fileBound().bytes; }
	// The file (read whole) and its values, each with its share of its container.
	std::uint64_t documentBound() { return ext::zlib::maxSize + ext::json::maxValues * 128; }
	// The samples, and the decoder's tables from the setup header (16 MiB at most).
	std::uint64_t soundBound() { return zy::audio::maxDecodedBytes + (16 << 20); }
	// The file, and what FreeType holds.
	std::uint64_t fontBound() { return 2 * ext::zlib::maxSize; }
	// The model file, its buffers and one image.
	std::uint64_t modelBound() { return 2 * zy::graph::maxBufferSize + zy::Image::fileBound().bytes; }

	bool openImage(const std::string& path) { return zy::Image{}.open(path); }
	bool readSerialized(const std::string& path) { return zy::Serializer{}.readFromFile(path); }
	bool inflateGzip(const std::string& path) {
		zy::io::Buffer content;
		return ext::zlib::decompressFromFile(path, content);
	}
	// Sounds are asked for by name, and found under the data root's audio folder.
	bool loadSound(const std::string& path) {
		zy::audio::Metadata* record = ext::al::load("/" + std::filesystem::path(path).filename().string());
		const bool loaded = record->info.format != 0;
		ext::al::close(record);
		return loaded;
	}
	bool openFont(const std::string& path) {
		ext::freetype::Glyph face;
		if (!ext::freetype::initialize(face, path)) return false;
		ext::freetype::setPixelSizes(face, 48);
		ext::freetype::load(face, 'A');
		return true;
	}
	bool importGltf(const std::string& path) {
		pod::Graph graph;
		pod::Graph::Storage storage;
		return ext::gltf::import(path, zy::Serializer{}, graph, storage);
	}

	// A progressive JPEG of one grey, `size` pixels a side, every component at full resolution:
	// a few kilobytes that decode only through coefficients of the whole image.
	std::string progressiveJpeg(std::uint32_t size) {
		jpeg_compress_struct info{};
		jpeg_error_mgr errors{};
		info.err = jpeg_std_error(&errors);
		jpeg_create_compress(&info);
		unsigned char* out = nullptr;
		unsigned long length = 0;
		jpeg_mem_dest(&info, &out, &length);
		info.image_width = info.image_height = size;
		info.input_components = 3;
		info.in_color_space = JCS_RGB;
		jpeg_set_defaults(&info);
		for (int c = 0; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
		jpeg_simple_progression(&info);
		jpeg_start_compress(&info, TRUE);
		std::vector<unsigned char> row(std::size_t(size) * 3, 128);
		while (info.next_scanline < info.image_height) {
			JSAMPROW rows[1] = {row.data()};
			jpeg_write_scanlines(&info, rows, 1);
		}
		jpeg_finish_compress(&info);
		jpeg_destroy_compress(&info);
		std::string bytes(reinterpret_cast<char*>(out), length);
		std::free(out);
		return bytes;
	}

	// A baseline JPEG's frame header claiming another size.
	std::string jpegClaiming(std::uint32_t width, std::uint32_t height) {
		std::string jpeg = progressiveJpeg(8);
		const auto frame = jpeg.find("\xff\xc2");
		jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height & 0xff);
		jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width & 0xff);
		return jpeg;
	}

	// A 1x1 PNG whose colour profile says it holds 2^31 - 1 bytes: the profile's compressed
	// header is there, the rest is not.
	std::string pngWithALongProfile() {
		std::string profile(132, '\0');
		profile.replace(0, 4, bigEndian(0x7fffffff));
		profile.replace(36, 4, "acsp");
		const std::string iccp = std::string("icc\0\0", 5) + deflated(profile);
		const std::string pixels = deflated(std::string("\0\xff\x00\x00\xff", 5));
		return pngStart() + pngChunk("iCCP", iccp) + pngChunk("IDAT", pixels) + pngChunk("IEND", "");
	}

	std::string withLength(const std::string& head, std::uint64_t length, int bytes) {
		std::string out = head;
		for (int i = bytes - 1; i >= 0; --i) out += char(length >> (8 * i) & 0xff);
		return out;
	}

	// A gzip stream of "{}" whose trailer says it holds 4 GiB less one byte.
	std::string gzipClaimingFourGiB() {
		z_stream stream{};
		deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
		std::string in = "{}", out(256, '\0');
		stream.next_in = reinterpret_cast<Bytef*>(in.data());
		stream.avail_in = static_cast<uInt>(in.size());
		stream.next_out = reinterpret_cast<Bytef*>(out.data());
		stream.avail_out = static_cast<uInt>(out.size());
		deflate(&stream, Z_FINISH);
		out.resize(stream.total_out);
		deflateEnd(&stream);
		for (std::size_t i = out.size() - 4; i < out.size(); ++i) out[i] = '\xff';
		return out;
	}

	// The tone with its last page's position at 2^62 samples: the length the header states.
	std::string oggClaimingItsLength() {
		std::string bytes = test::oggTone(1, 22050, 0.2);
		const std::size_t last = bytes.rfind("OggS");
		for (int i = 0; i < 8; ++i) bytes[last + 6 + i] = static_cast<char>((std::uint64_t(1) << 62) >> (8 * i));
		reckonOggPage(bytes, last);
		return bytes;
	}

	// The tone with its comment header's vendor string 2 GiB long.
	std::string oggClaimingAVendor() {
		std::string bytes = test::oggTone(1, 22050, 0.2);
		const std::size_t comment = bytes.find("\x03vorbis");
		for (int i = 0; i < 4; ++i) bytes[comment + 7 + i] = static_cast<char>(0x7fffffffu >> (8 * i));
		reckonOggPage(bytes, bytes.rfind("OggS", comment));
		return bytes;
	}

	// A bitmap font of glyphs each as large as the format allows (64 KiB of bits), with no rows.
	std::string bdfOfEmptyGiants(int glyphs) {
		std::string font = "STARTFONT 2.1\nFONT -zy-test\nSIZE 16 75 75\nFONTBOUNDINGBOX 4000 131 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 16\n"
						   "FONT_DESCENT 0\nENDPROPERTIES\nCHARS " + std::to_string(glyphs) + "\n";
		for (int i = 0; i < glyphs; ++i)
			font += "STARTCHAR g" + std::to_string(i) + "\nENCODING " + std::to_string(65 + i) + "\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 4000 131 0 0\nBITMAP\nENDCHAR\n";
		return font + "ENDFONT\n";
	}

	// A WOFF font whose header says the font it wraps takes nearly 4 GiB.
	std::string woffClaimingFourGiB() {
		std::string woff = "wOFF" + bigEndian(0x00010000) + bigEndian(68) + std::string("\0\x01\0\0", 4) + bigEndian(0xfffffff0) + std::string("\0\x01\0\0", 4);
		woff += std::string(20, '\0');
		woff += "head" + bigEndian(64) + bigEndian(4) + bigEndian(4) + bigEndian(0) + std::string(4, '\0');
		return woff;
	}

	std::string glbClaimingItsJson() { return "glTF" + std::string("\x02\0\0\0\x20\0\0\0\xff\xff\xff\x7f", 12) + "JSON" + std::string("{}  ", 4) + std::string(8, ' '); }

	std::string gltf(const nlohmann::json& document) { return document.dump(); }

	// One triangle's positions and normals in a data URI, and what `change` makes of it.
	std::string triangle(const std::function<void(nlohmann::json&)>& change) {
		std::string bin(72, '\0');
		const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
		std::memcpy(bin.data(), positions, sizeof positions);
		nlohmann::json doc = {{"asset", {{"version", "2.0"}}},
			{"buffers", {{{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + zy::base64::encode(reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size())}}}},
			{"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}}, {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 36}}}},
			{"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 3}, {"min", {0, 0, 0}}, {"max", {1, 1, 0}}},
							  {{"bufferView", 1}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 3}}}},
			{"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}}}}}}}}},
			{"nodes", {{{"mesh", 0}}}}, {"scenes", {{{"nodes", {0}}}}}, {"scene", 0}};
		change(doc);
		return doc.dump();
	}

	struct Row {
		const char* what;
		std::string file;        // under the data root
		std::function<std::string()> bytes;
		std::function<bool(const std::string&)> read;
		std::function<std::uint64_t()> bound;
		bool refused;            // otherwise read, the lie taken for no more than a hint
		std::size_t errors;      // ERROR lines, each naming the file (a font FreeType refuses has its own line)
	};
}

TEST_F(DeclaredLengths, ASmallFileThatDeclaresMuchTakesNoMoreThanItsKindsBound) {
	const std::vector<Row> rows{
		{"PNG: a text chunk of 2 GiB", "textures/text.png", [] { return pngDeclaringAChunkOf("tEXt"); }, openImage, imageBound, true, 1},
		{"PNG: a header of 2^31 - 1 pixels a side", "textures/wide.png",
			[] { return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", bigEndian(0x7fffffff) + bigEndian(0x7fffffff) + std::string("\x08\x06\0\0\0", 5)); },
			openImage, imageBound, true, 1},
		{"PNG: a colour profile of 2 GiB", "textures/profile.png", pngWithALongProfile, openImage, imageBound, false, 0},
		{"JPEG: progressive, the largest side, every component at full resolution", "textures/progressive.jpg", [] { return progressiveJpeg(side); },
			openImage, imageBound, true, 1},
		{"JPEG: a frame of 65500 pixels a side", "textures/frame.jpg", [] { return jpegClaiming(65500, 65500); }, openImage, imageBound, true, 1},
		{"UBJSON: an array of 2^62 typed nulls", "entities/nulls.ubjson", [] { return withLength(std::string("[$Z#L", 5), std::uint64_t(1) << 62, 8); },
			readSerialized, documentBound, true, 1},
		{"CBOR: an array of 2^63 values", "entities/array.cbor", [] { return withLength("\x9b", std::uint64_t(1) << 63, 8); }, readSerialized, documentBound, true, 1},
		{"CBOR: a byte string of 2^63 bytes", "entities/bytes.cbor", [] { return withLength("\x5b", std::uint64_t(1) << 63, 8) + "abc"; }, readSerialized,
			documentBound, true, 1},
		{"MessagePack: a map of 2^32 - 1 members", "entities/map.msgpack", [] { return withLength("\xdf", 0xffffffffu, 4); }, readSerialized, documentBound, true, 1},
		{"BSON: a document of 2 GiB", "entities/document.bson", [] { return std::string("\xff\xff\xff\x7f\x0a" "a\0", 7); }, readSerialized, documentBound, true, 1},
		{"gzip: a trailer announcing 4 GiB", "entities/zipped.json.gz", gzipClaimingFourGiB, inflateGzip, documentBound, true, 1},
		{"Ogg Vorbis: a last page at 2^62 samples", "audio/long.ogg", oggClaimingItsLength, loadSound, soundBound, false, 0},
		{"Ogg Vorbis: a vendor string of 2 GiB", "audio/vendor.ogg", oggClaimingAVendor, loadSound, soundBound, true, 1},
		{"Ogg Vorbis: 255 codebooks of four million entries in three kilobytes", "audio/codebooks.ogg", [] { return oggOfCodebooks(255); }, loadSound,
			soundBound, true, 1},
		{"Ogg Vorbis: sixteen such codebooks behind a comment header of 300 KiB", "audio/behind.ogg", [] { return oggOfCodebooks(16, 300 * 1024); },
			loadSound, soundBound, true, 1},
		{"BDF: two hundred glyph boxes of 64 KiB without rows", "fonts/giants.bdf", [] { return bdfOfEmptyGiants(200); }, openFont, fontBound, true, 1},
		{"WOFF: a font of 4 GiB", "fonts/wrapped.woff", woffClaimingFourGiB, openFont, fontBound, true, 0},
		{"glTF binary: a JSON chunk of 2 GiB", "models/chunk.glb", glbClaimingItsJson, importGltf, modelBound, true, 1},
		{"glTF: a buffer of 2^40 bytes in a data URI of 4", "models/buffer.gltf",
			[] { return gltf({{"asset", {{"version", "2.0"}}}, {"buffers", {{{"byteLength", std::uint64_t(1) << 40}, {"uri", "data:application/octet-stream;base64,AAAAAA=="}}}}}); },
			importGltf, modelBound, true, 1},
		{"glTF: an accessor of 2^31 normals over 36 bytes", "models/normals.gltf",
			[] { return triangle([](nlohmann::json& doc) { doc["accessors"][1]["count"] = std::uint64_t(1) << 31; }); }, importGltf, modelBound, false, 1},
		{"glTF: an embedded PNG with a text chunk of 2 GiB", "models/image.gltf",
			[] {
				return triangle([](nlohmann::json& doc) {
					const std::string png = pngDeclaringAChunkOf("tEXt");
					doc["images"] = {{{"uri", "data:image/png;base64," + zy::base64::encode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())}}};
				});
			},
			importGltf, modelBound, false, 1},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.what);
		const std::string bytes = row.bytes();
		EXPECT_LT(bytes.size(), 512 * 1024u) << "a small file";
		const std::string path = folder.put(row.file, bytes);
		bool read = false;
		std::int64_t peak = 0;
		const std::string out = zy::test::stdoutOf([&] {
			test::AllocationPeak meter;
			read = row.read(path);
			peak = meter.peak();
		});
		EXPECT_EQ(read, !row.refused) << out;
		if (test::AllocationPeak::available()) {
			EXPECT_LE(peak, static_cast<std::int64_t>(row.bound()) + allowance);
		}
		std::size_t errors = 0, naming = 0, lines = 0;
		for (std::size_t start = 0; start < out.size();) {
			const std::size_t end = std::min(out.find('\n', start), out.size());
			const std::string line = out.substr(start, end - start);
			start = end + 1;
			const bool error = line.starts_with("[ERROR]");
			errors += error;
			naming += error && line.find(row.file) != std::string::npos;
			lines += line.find(row.file) != std::string::npos;
		}
		EXPECT_EQ(errors, row.errors) << out;
		EXPECT_EQ(naming, row.errors) << "the ERROR names the file\n" << out;
		// A refusal is one line naming the file: an ERROR, or the font wrapper's own line.
		if (row.refused) {
			EXPECT_EQ(lines, 1u) << out;
		}
	}
}
