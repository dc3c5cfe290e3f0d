/*
 * Tests zy::Image by building images from small, predictable byte patterns and checking the exact
 * bytes, shape and log text that come back from opening, decoding, saving, flipping, padding,
 * converting, hashing and sharing. Files live in a TemporaryFolder, and calls expected to log run
 * inside stdoutOf so their output can be searched. Failure cases mostly copy the image first and
 * compare afterwards, because a refused operation must leave its target as it was. Tests that
 * change the global bounds, zy::Image::maxDimension and zy::decoded::bound, take a KeptValue of
 * them first, since these are shared by all images in the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <stb_image_write.h>

#include <support/allocation_peak.h>
#include <support/declaring_files.h>
#include <support/fuzz_seeds.h>
#include <support/kept_value.h>
#include <support/temporary_folder.h>
#include <zy/utils/image/image.h>
#include <zy/utils/memory/decoded.h>

using Bytes = zy::Image::container_t;
using zy::test::TemporaryFolder;
using zy::test::stdoutOf;

namespace {
	// Loads with 8 bits a channel and does not check that the bytes fill the dimensions. Several
	// tests rely on that to make short buffers: {1, 2, 3} as 1x2 pixels of two channels is one
	// byte short of the 4 needed.
	zy::Image fromBytes(const Bytes& bytes, unsigned width, unsigned height, std::uint64_t channels) {
		zy::Image image;
		image.loadFromBuffer(bytes, {width, height}, 8, channels);
		return image;
	}

	// Distinct bytes 1, 2, 3, ... for width x height pixels of the given channels.
	zy::Image counting(unsigned width, unsigned height, std::uint64_t channels) {
		// The cast comes first so that the whole product is computed as std::size_t, not as
		// unsigned.
		Bytes bytes(std::size_t(width) * height * channels);
		// The values wrap after 255: in the 800 bytes of a 20x10 RGBA image, index 254 holds 255
		// and index 255 holds 0. Bytes are therefore distinct only in images of up to 256 bytes.
		for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
		return fromBytes(bytes, width, height, channels);
	}

	// A one-channel PNG written straight through the encoder, not through zy::Image.
	std::string writeGreyPng(const TemporaryFolder& folder, const std::string& name, const Bytes& grey, int width, int height) {
		std::string path = folder.file(name);
		// The last argument is the row stride, equal to the width because a grey pixel is one
		// byte. EXPECT is used since the fatal ASSERT macros cannot be used in a function that
		// returns a value.
		EXPECT_NE(stbi_write_png(path.c_str(), width, height, 1, grey.data(), width), 0);
		return path;
	}

	// Compares bytes and shape but not the file name, so tests that care about the name check it
	// separately.
	bool samePixels(const zy::Image& a, const zy::Image& b) {
		return a.getPixels() == b.getPixels() && a.getDimensions() == b.getDimensions() &&
			a.getChannels() == b.getChannels() && a.getBpp() == b.getBpp();
	}
}

TEST(Image, OpensAGreyPngAsRgbaInEitherRowOrder) {
	TemporaryFolder folder;
	std::string path = writeGreyPng(folder, "grey.png", {10, 20, 30, 40, 50, 60}, 2, 3);

	zy::Image image;
	ASSERT_TRUE(image.open(path));
	EXPECT_EQ(image.getFilename(), path);
	EXPECT_EQ(image.getDimensions(), (zy::Image::vec2_t{2, 3}));
	EXPECT_EQ(image.getChannels(), 4u);
	// Bits are counted for the whole pixel: 4 channels of 8 bits make 32, although the file stores
	// a single grey channel.
	EXPECT_EQ(image.getBpp(), 32u);
	EXPECT_EQ(image.getPixels(), (Bytes{10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255,
		50, 50, 50, 255, 60, 60, 60, 255}));
	// Coordinates are column, then row: {1, 2} in an image 2 wide is pixel 2 * 2 + 1 = 5, whose
	// bytes start at 20.
	EXPECT_EQ(image.at({1, 2}), (zy::Image::pixel_t{60, 60, 60, 255}));

	zy::Image flipped;
	ASSERT_TRUE(flipped.open(path, true));
	// Only the order of rows changes. The last row, 50 and 60, comes first and still reads left to
	// right.
	EXPECT_EQ(flipped.getPixels(), (Bytes{50, 50, 50, 255, 60, 60, 60, 255, 30, 30, 30, 255, 40, 40, 40, 255,
		10, 10, 10, 255, 20, 20, 20, 255}));
}

TEST(Image, OpenFailsOnWhatItCannotDecodeAndKeepsTheImage) {
	TemporaryFolder folder;
	struct Case { const char* name; std::string path; std::string logged; };
	// The corrupt file starts with a valid PNG signature, so recognising the format is not enough
	// to make the open succeed. The missing file and the folder have messages of their own, apart
	// from the general decoding error.
	const Case cases[] = {
		{"missing file", folder.file("missing.png"), "IO error: file does not exist: " + folder.file("missing.png")},
		{"corrupt file", folder.put("corrupt.png", "\x89PNG\r\n\x1a\nnot really"), "IO error: cannot decode image: " + folder.file("corrupt.png")},
		{"empty file", folder.put("empty.jpg", ""), "IO error: cannot decode image: "},
		{"folder", folder.path(), "a folder, not a file"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The image starts with pixels so that a failed open which cleared or half replaced it
		// would show. It came from a buffer, so its file name is empty and must still be empty
		// afterwards.
		zy::Image image = counting(2, 2, 4);
		const zy::Image before = image;
		bool opened = true;
		std::string out = stdoutOf([&] { opened = image.open(c.path); });
		EXPECT_FALSE(opened);
		EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
		EXPECT_NE(out.find(c.logged), std::string::npos) << out;
		EXPECT_TRUE(samePixels(image, before));
		EXPECT_EQ(image.getFilename(), "");
	}
}

TEST(Image, SavesPngAndJpegThatOpenAgain) {
	TemporaryFolder folder;
	// The alpha bytes here are 4, 8, 12 and so on, not 255, so the PNG round trip also shows that
	// partly transparent pixels come back unaltered.
	const zy::Image image = counting(3, 2, 4);

	ASSERT_TRUE(image.save(folder.file("plain.png")));
	zy::Image reopened;
	ASSERT_TRUE(reopened.open(folder.file("plain.png")));
	EXPECT_EQ(reopened.getPixels(), image.getPixels());

	ASSERT_TRUE(image.save(folder.file("flipped.png"), true));
	ASSERT_TRUE(reopened.open(folder.file("flipped.png"), true)); // flipped twice: as it was
	EXPECT_EQ(reopened.getPixels(), image.getPixels());

	// JPEG is lossy, so only the dimensions are compared, never the pixel values.
	for (const char* name : {"photo.jpg", "photo.jpeg"}) {
		SCOPED_TRACE(name);
		ASSERT_TRUE(counting(16, 8, 3).save(folder.file(name)));
		zy::Image photo;
		ASSERT_TRUE(photo.open(folder.file(name)));
		EXPECT_EQ(photo.getDimensions(), (zy::Image::vec2_t{16, 8}));
	}

	zy::Image grey = fromBytes({0, 128, 255, 7}, 2, 2, 1);
	ASSERT_TRUE(grey.save(folder.file("grey.png")));
	// Reuses an image that already holds pixels: a successful open replaces them, and the single
	// grey channel comes back as RGBA.
	ASSERT_TRUE(reopened.open(folder.file("grey.png")));
	EXPECT_EQ(reopened.getPixels(), (Bytes{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255, 7, 7, 7, 255}));
}

TEST(Image, SaveFailsWithoutTouchingTheFile) {
	TemporaryFolder folder;
	const std::string existing = "old bytes";
	zy::Image wideBuffer = counting(2, 2, 4);
	// getDimensions returns a reference that can be written to, so the shape can be made to
	// disagree with the buffer: 3x3 RGBA needs 36 bytes and the buffer holds 16.
	wideBuffer.getDimensions() = {3, 3}; // more pixels than the buffer holds
	zy::Image fiveChannels = counting(2, 2, 5);
	struct Case { const char* name; zy::Image image; std::string file; bool fileExists; };
	// Extensions are matched by case, so "upper.PNG" is refused like an unknown format. The last
	// three cases write over an existing file, where a save that opened its target before checking
	// the image would already have destroyed the old bytes.
	const Case cases[] = {
		{"upper-case extension", counting(2, 2, 4), "upper.PNG", false},
		{"other extension", counting(2, 2, 4), "other.bmp", false},
		{"no pixels", zy::Image{}, "empty.png", false},
		{"missing folder", counting(2, 2, 4), "missing/folder.png", false},
		{"missing folder, jpeg", counting(2, 2, 4), "missing/folder.jpg", false},
		{"jpeg of a bad image over a file", wideBuffer, "kept.jpg", true},
		{"png of five channels over a file", fiveChannels, "kept.png", true},
		{"jpeg of no pixels over a file", zy::Image{}, "kept.jpeg", true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::string path = folder.file(c.file);
		if (c.fileExists) folder.put(c.file, existing);
		bool saved = true;
		std::string out = stdoutOf([&] { saved = c.image.save(path); });
		EXPECT_FALSE(saved);
		EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
		if (c.fileExists) EXPECT_EQ(TemporaryFolder::get(path), existing);
		else EXPECT_FALSE(std::filesystem::exists(path));
	}
	// The three entries are kept.jpg, kept.png and kept.jpeg, put there by the test itself. A
	// temporary file left by a failed save, or a newly created "missing" folder, would raise the
	// count.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3); // no leftovers
}

TEST(Image, FlipReversesRows) {
	struct Case { const char* name; zy::Image image; Bytes flipped; };
	// A row is width * channels * bytes per channel. In the 16-bit case that is 1 * 1 * 2 = 2
	// bytes, so {1, 2, 3, 4} becomes {3, 4, 1, 2} with the two bytes of each channel kept in
	// order. A buffer too short for its rows is left alone.
	const Case cases[] = {
		{"three rows", counting(1, 3, 2), {5, 6, 3, 4, 1, 2}},
		{"one row", counting(3, 1, 1), {1, 2, 3}},
		{"no pixels", zy::Image{}, {}},
		{"buffer shorter than its rows", fromBytes({1, 2, 3}, 1, 2, 2), {1, 2, 3}},
		{"16-bit channels", [] { zy::Image i; const unsigned char d[] = {1, 2, 3, 4}; i.loadFromBuffer(d, {1, 2}, 16, 1); return i; }(), {3, 4, 1, 2}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		zy::Image image = c.image;
		image.flip();
		EXPECT_EQ(image.getPixels(), c.flipped);
		// A second flip must restore the original, which also holds for the cases that a flip
		// leaves unchanged.
		image.flip();
		EXPECT_EQ(image.getPixels(), c.image.getPixels());
	}
}

TEST(Image, PadToPowerOfTwoKeepsPixelsTopLeft) {
	zy::Image image = counting(3, 5, 4);
	const Bytes before = image.getPixels();
	image.padToPowerOfTwo();
	// Each side is rounded up on its own, 3 to 4 and 5 to 8, so the result need not be square.
	ASSERT_EQ(image.getDimensions(), (zy::Image::vec2_t{4, 8}));
	ASSERT_EQ(image.getPixels().size(), 4u * 8 * 4);
	for (unsigned y = 0; y < 8; ++y)
		for (unsigned x = 0; x < 4; ++x) {
			zy::Image::pixel_t expected{};
			// The source offset uses the old width of 3: pixel (2, 4) starts at byte (4 * 3 + 2) *
			// 4 = 56 and holds 57 to 60. Pixels outside the old 3x5 area keep the zeros of
			// expected, which makes the padding transparent black.
			if (x < 3 && y < 5) std::copy_n(before.begin() + (y * 3 + x) * 4, 4, &expected.x);
			EXPECT_EQ(image.at({x, y}), expected) << x << "," << y;
		}

	struct Case { const char* name; zy::Image image; };
	// Padding must do nothing when both sides are powers of two already, and also when the buffer
	// cannot supply the pixels: 3x3 RGBA would need 36 bytes and only 3 are there.
	const Case unchanged[] = {
		{"already a power of two", counting(4, 8, 4)},
		{"no pixels", zy::Image{}},
		{"buffer shorter than its pixels", fromBytes({1, 2, 3}, 3, 3, 4)},
	};
	for (const auto& c : unchanged) {
		SCOPED_TRACE(c.name);
		zy::Image padded = c.image;
		padded.padToPowerOfTwo();
		EXPECT_TRUE(samePixels(padded, c.image));
	}
}

TEST(Image, ConvertWidensToRgba) {
	struct Case { const char* name; zy::Image image; std::string from, to; Bytes pixels; std::uint64_t channels; };
	// Source names are matched without regard to case. Grey is repeated into red, green and blue,
	// and alpha is taken from the source if it has one, else set to 255. "rgba" accepts a
	// three-channel image, yet "ra" refuses a one-channel one. Unknown names and short buffers
	// leave the pixels and the channel count as they were.
	const Case cases[] = {
		{"grey, names in upper case", fromBytes({10, 20}, 2, 1, 1), "R", "RGBA", {10, 10, 10, 255, 20, 20, 20, 255}, 4},
		{"grey and alpha", fromBytes({10, 100, 20, 200}, 2, 1, 2), "ra", "rgba", {10, 10, 10, 100, 20, 20, 20, 200}, 4},
		{"rgba keeps its alpha", fromBytes({1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4), "rgba", "rgba", {1, 2, 3, 4, 5, 6, 7, 8}, 4},
		{"three channels get opaque alpha", fromBytes({1, 2, 3, 4, 5, 6}, 2, 1, 3), "rgba", "rgba", {1, 2, 3, 255, 4, 5, 6, 255}, 4},
		{"unknown source", fromBytes({1, 2, 3}, 1, 1, 3), "rgb", "rgba", {1, 2, 3}, 3},
		{"unknown target", fromBytes({10, 20}, 2, 1, 1), "r", "rgb", {10, 20}, 1},
		{"too few channels for the source", fromBytes({10, 20}, 2, 1, 1), "ra", "rgba", {10, 20}, 1},
		{"buffer shorter than its pixels", fromBytes({10}, 2, 1, 1), "r", "rgba", {10}, 1},
		{"no pixels", zy::Image{}, "r", "rgba", {}, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		zy::Image image = c.image;
		image.convert(c.from, c.to);
		EXPECT_EQ(image.getPixels(), c.pixels);
		EXPECT_EQ(image.getChannels(), c.channels);
		// The bit count has to follow the channel count, including when the conversion is refused;
		// an image without pixels has 0 of both.
		EXPECT_EQ(image.getBpp(), c.channels * 8);
		EXPECT_EQ(image.getDimensions(), c.image.getDimensions());
	}
}

TEST(Image, HashCoversThePixelBytesAlone) {
	TemporaryFolder folder;
	std::string path = writeGreyPng(folder, "a.png", {1, 2, 3, 4}, 2, 2);
	std::string copy = writeGreyPng(folder, "b.png", {1, 2, 3, 4}, 2, 2);
	// The same four bytes as path, laid out 1x4 instead of 2x2, so only the dimensions differ.
	std::string tall = writeGreyPng(folder, "c.png", {1, 2, 3, 4}, 1, 4);
	std::string other = writeGreyPng(folder, "d.png", {1, 2, 3, 5}, 2, 2);
	zy::Image a, b, c, d;
	ASSERT_TRUE(a.open(path) && b.open(copy) && c.open(tall) && d.open(other));
	EXPECT_EQ(a.getHash(), b.getHash()); // other file name
	EXPECT_EQ(a.getHash(), c.getHash()); // other dimensions, same bytes
	EXPECT_NE(a.getHash(), d.getHash());
	// Pins the digest text itself. Comparing images with each other would not notice a change of
	// algorithm or of how the digest is written.
	EXPECT_EQ(fromBytes({'a', 'b', 'c'}, 3, 1, 1).getHash(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	EXPECT_EQ(fromBytes({'a', 'b', 'c'}, 1, 1, 3).getHash(), fromBytes({'a', 'b', 'c'}, 3, 1, 1).getHash());
	EXPECT_EQ(zy::Image{}.getHash(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Image, BuffersCopiesAndPixelAccess) {
	zy::Image zeros;
	// A null pointer asks for a zeroed buffer of the given shape, here 3 * 2 * 2 = 12 bytes. The
	// cast gives the null a pointer type, which selects the pointer form of loadFromBuffer.
	zeros.loadFromBuffer(static_cast<const unsigned char*>(nullptr), {3, 2}, 8, 2);
	EXPECT_EQ(zeros.getPixels(), Bytes(12, 0));
	EXPECT_EQ(zeros.getBpp(), 16u);

	const unsigned char data[] = {1, 2, 3, 4, 5, 6};
	zy::Image loaded;
	loaded.loadFromBuffer(data, {1, 3}, 8, 2, true);
	EXPECT_EQ(loaded.getPixels(), (Bytes{5, 6, 3, 4, 1, 2}));
	// at() reads four bytes from the pixel's offset whatever the channel count is, so with two
	// channels the last two values, 3 and 4, belong to the next pixel.
	EXPECT_EQ(loaded.at({0, 0}), (zy::Image::pixel_t{5, 6, 3, 4}));
	EXPECT_EQ(loaded.at({0, 2}), (zy::Image::pixel_t{1, 2, 0, 0})); // past the buffer reads 0
	EXPECT_EQ(loaded.at({1, 0}), (zy::Image::pixel_t{}));            // outside the image

	Bytes buffer{9, 9, 9, 9};
	const unsigned char* storage = buffer.data();
	zy::Image moved = loaded;
	// Takes over the vector's storage instead of copying it, which the pointer comparison below
	// proves. No channel count is passed, so the 2 that came from loaded stays.
	moved.move(std::move(buffer), {1, 1});
	EXPECT_EQ(moved.getPixelsPtr(), storage);
	EXPECT_TRUE(buffer.empty());
	EXPECT_EQ(moved.getChannels(), 2u);

	zy::Image copied;
	copied.copy(moved);
	// Copying an image onto itself must not empty it before reading from it.
	copied.copy(copied);
	EXPECT_TRUE(samePixels(copied, moved));
	EXPECT_TRUE(samePixels(copied.subImage({0, 0}, {1, 1}), moved));
	copied.clear();
	EXPECT_EQ(copied.getPixelsPtr(), nullptr);
	// clear() drops the pixels but leaves the dimensions, so dimensions alone do not tell whether
	// an image holds any pixels.
	EXPECT_EQ(copied.getDimensions(), (zy::Image::vec2_t{1, 1}));
}

// Each call's flip choice is its own, even with other threads loading at the same time.
TEST(Image, ConcurrentOpensKeepTheirOwnRowOrder) {
	TemporaryFolder folder;
	std::string path = writeGreyPng(folder, "rows.png", {1, 2, 3, 4}, 1, 4);
	std::vector<std::thread> threads;
	// One counter for each thread, so the threads never write to the same element and need no
	// lock. They are read only after all the joins.
	std::vector<int> failures(8, 0);
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 20; ++i) {
				zy::Image image;
				// Threads with even and odd numbers ask for opposite row orders in the same round,
				// and each thread alternates between its own rounds. A flip setting shared between
				// threads would mix them up.
				bool flip = (t + i) % 2 == 1;
				// The file is one pixel wide with rows 1, 2, 3, 4, so the top pixel's red tells
				// the order: 1 upright, 4 flipped.
				if (!image.open(path, flip) || image.at({0, 0}).x != (flip ? 4 : 1)) ++failures[t];
			}
		});
	for (auto& thread : threads) thread.join();
	EXPECT_EQ(failures, std::vector<int>(8, 0));
}

namespace {
	std::string encodedJpeg(const zy::Image& image) {
		std::string bytes;
		// The encoder delivers its output in pieces, so each call appends. The lambda captures
		// nothing, as it must to convert to a C callback, and reaches the string through context.
		auto append = [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); };
		EXPECT_NE(stbi_write_jpg_to_func(append, &bytes, int(image.getDimensions().x), int(image.getDimensions().y), int(image.getChannels()), image.getPixelsPtr(), 90), 0);
		return bytes;
	}

	// The same JPEG claiming other dimensions in its frame header.
	std::string withJpegSize(std::string jpeg, unsigned width, unsigned height) {
		// FF C0 marks a baseline frame header. Two bytes of length and one of precision follow it,
		// so the height is at offsets 5 and 6 and the width at 7 and 8, high byte first. A width
		// of 65519 is written as FF EF.
		const auto frame = jpeg.find("\xff\xc0");
		EXPECT_NE(frame, std::string::npos);
		jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height & 0xff);
		jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width & 0xff);
		return jpeg;
	}

	// Decodes into the given image, or into a throwaway one when only the verdict matters, and
	// keeps the log lines out of the test output.
	bool decodes(const std::string& bytes, zy::Image* into = nullptr) {
		zy::Image image;
		bool decoded = false;
		stdoutOf([&] { decoded = (into ? *into : image).decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); });
		return decoded;
	}
}

// Only PNG and JPEG are read, from a file or from memory, and an image larger than the bound
// either way is refused from its header, before any pixel buffer exists.
TEST(Image, DecodesOnlyPngAndJpegWithinTheSizeBound) {
	TemporaryFolder folder;
	const zy::Image picture = counting(20, 10, 4);
	ASSERT_TRUE(picture.save(folder.file("a.png")));
	const std::string png = TemporaryFolder::get(folder.file("a.png"));
	const std::string jpeg = encodedJpeg(counting(16, 8, 3));
	zy::test::fuzzSeed("images", png);
	zy::test::fuzzSeed("images", jpeg);
	zy::test::fuzzSeed("images", encodedJpeg(counting(5, 3, 1)));
	ASSERT_TRUE(counting(3, 5, 1).save(folder.file("grey.png")));
	zy::test::fuzzSeed("images", TemporaryFolder::get(folder.file("grey.png")));

	zy::Image fromMemory;
	ASSERT_TRUE(decodes(png, &fromMemory));
	EXPECT_EQ(fromMemory.getPixels(), picture.getPixels());
	EXPECT_EQ(fromMemory.getFilename(), "");
	// fromMemory still holds the 20x10 PNG, so this also shows that a decode replaces the earlier
	// image and its shape.
	ASSERT_TRUE(decodes(jpeg, &fromMemory));
	EXPECT_EQ(fromMemory.getDimensions(), (zy::Image::vec2_t{16, 8}));

	// The PNM strings are given explicit lengths because their pixel data is NUL bytes, which a
	// plain C string would end at: 11 header bytes and 3 of data make 14.
	const struct { const char* what; std::string bytes; } refused[] = {
		{"binary PNM", std::string("P6\n1 1\n255\n\0\0\0", 14)},
		{"16-bit PNM", std::string("P5\n1 1\n65535\n\0\0", 15)},
		{"BMP", std::string("BM") + std::string(60, '\0')},
		{"GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
		{"nothing", ""},
		{"JPEG claiming 65519x752", withJpegSize(jpeg, 65519, 752)},
		{"JPEG claiming 0x8", withJpegSize(jpeg, 0, 8)},
		{"truncated PNG", png.substr(0, png.size() / 2)},
	};
	for (const auto& c : refused) {
		zy::Image image = counting(2, 2, 4);
		const zy::Image before = image;
		// The last argument is the name used in the error line, since bytes from memory have no
		// path to report.
		std::string out = stdoutOf([&] { EXPECT_FALSE(image.decode(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), false, c.what)); });
		EXPECT_NE(out.find(std::string("IO error: cannot decode image: ") + c.what), std::string::npos) << out;
		EXPECT_TRUE(samePixels(image, before)) << c.what;
	}

	const test::KeptValue bound(zy::Image::maxDimension);
	// The picture is 20 pixels wide, so 19 refuses it and 20 accepts it: the bound is inclusive.
	// Memory and file are tried with both values.
	zy::Image::maxDimension = 19;
	EXPECT_FALSE(decodes(png));
	zy::Image opened;
	stdoutOf([&] { EXPECT_FALSE(opened.open(folder.file("a.png"))); });
	zy::Image::maxDimension = 20;
	EXPECT_TRUE(decodes(png));
	EXPECT_TRUE(opened.open(folder.file("a.png")));
}

// An image file larger than its largest image can need (8 bytes a pixel of an image "image size"
// a side, and a sixteenth more) is refused by its size before it is read, in one ERROR line that
// names it, its size and the bound; up to the bound it is read and decoded.
TEST(Image, AFileLargerThanItsImageCanNeedIsRefusedByItsSize) {
	TemporaryFolder folder;
	const test::KeptValue bound(zy::Image::maxDimension);
	zy::Image::maxDimension = 4;
	// For a side of 4 that is 4 * 4 * 8 = 128 bytes, plus a sixteenth, 8, which makes 136.
	EXPECT_EQ(zy::Image::fileBound().bytes, 136u);
	ASSERT_TRUE(counting(2, 2, 4).save(folder.file("small.png")));
	const std::string png = TemporaryFolder::get(folder.file("small.png"));
	// The padding lengths below are unsigned subtractions from 136 and 137, so a larger PNG would
	// make them wrap to huge values.
	ASSERT_LT(png.size(), 136u);
	// Bytes after the image's end are no part of it: the decoder reads past them.
	const auto atBound = folder.put("bound.png", png + std::string(136 - png.size(), '\0'));
	const auto past = folder.put("past.png", png + std::string(137 - png.size(), '\0'));
	zy::Image image;
	EXPECT_TRUE(image.open(atBound));
	std::string out = stdoutOf([&] { EXPECT_FALSE(image.open(past)); });
	EXPECT_NE(out.find(past + ": its 137 bytes are more than the 136 an image file may take (engine.limits \"image size\" 4)"), std::string::npos) << out;
	// Looks for a second ERROR after the first, because a refusal must not be reported again by a
	// later stage.
	EXPECT_EQ(out.find("[ERROR]", out.find("[ERROR]") + 1), std::string::npos) << "one line\n" << out;
	// The refused open leaves the image from the earlier successful open in place, name included.
	EXPECT_EQ(image.getFilename(), atBound);
}

namespace {
	std::size_t errorCount(const std::string& out) {
		std::size_t count = 0;
		for (auto at = out.find("[ERROR]"); at != std::string::npos; at = out.find("[ERROR]", at + 1)) ++count;
		return count;
	}
}

// A JPEG that decodes past damage (cut short, stray bytes before its end) is shown as far as it
// decodes and said in one WARNING naming it and what libjpeg found; a sound one says nothing.
TEST(Image, ADamagedJpegIsShownAndSaidOnce) {
	TemporaryFolder folder;
	const std::string jpeg = encodedJpeg(counting(64, 64, 3));
	// The stray case removes the two-byte end marker FF D9, adds 64 bytes of filler and puts the
	// marker back, so the image data is whole and only the filler is wrong.
	const struct {
		const char* name;
		std::string bytes;
		const char* said; // empty for a sound file
	} cases[] = {
		{"sound.jpg", jpeg, ""},
		{"cut.jpg", jpeg.substr(0, jpeg.size() / 2), "Premature end of JPEG file"},
		{"stray.jpg", jpeg.substr(0, jpeg.size() - 2) + std::string(64, 'x') + "\xff\xd9", "extraneous bytes before marker 0xd9"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = folder.put(c.name, c.bytes);
		zy::Image image;
		const std::string out = stdoutOf([&] { EXPECT_TRUE(image.open(path)); });
		EXPECT_EQ(image.getDimensions(), (zy::Image::vec2_t{64, 64}));
		EXPECT_EQ(errorCount(out), 0u) << out;
		const std::string said = std::string("IO warning: damaged image: ") + path + ": ";
		// The two sides must agree: a damaged file has the warning and a sound one does not. For
		// the sound file the next check passes whatever was logged, as an empty text is found in
		// any string.
		EXPECT_EQ(out.find(said) != std::string::npos, *c.said != '\0') << out;
		EXPECT_NE(out.find(c.said), std::string::npos) << out;
		EXPECT_EQ(out.find("[WARNING]", out.find("[WARNING]") + 1), std::string::npos) << "one line\n" << out;
	}
}

// A PNG whose text, calibration or palette chunk declares two gigabytes in a file of 57 bytes is
// refused from its chunk headers, before the decoder allocates anything for the chunk: one ERROR
// names the file and the chunk, and decoding takes no more than an image's bound.
TEST(Image, APngWhoseChunkDeclaresMoreThanTheFileHoldsIsRefusedBeforeDecoding) {
	TemporaryFolder folder;
	const test::KeptValue bound(zy::Image::maxDimension);
	zy::Image::maxDimension = 256;
	// Each of these chunk types gets its own file, because refusing one of them does not show that
	// the others are checked too.
	for (const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"}) {
		SCOPED_TRACE(type);
		const std::string bytes = test::declaring::pngDeclaringAChunkOf(type);
		ASSERT_EQ(bytes.size(), 57u);
		zy::test::fuzzSeed("images", bytes);
		const std::string path = folder.put(std::string(type) + ".png", bytes);
		zy::Image image;
		bool opened = true;
		std::int64_t peak = 0;
		const std::string out = stdoutOf([&] {
			// The meter lives only around the open, and its peak is copied out before it goes, so
			// building the file and checking the output are not measured.
			test::AllocationPeak meter;
			opened = image.open(path);
			peak = meter.peak();
		});
		EXPECT_FALSE(opened);
		EXPECT_EQ(errorCount(out), 1u) << out;
		// The 8-byte signature and the 25-byte IHDR chunk end at byte 33, where the declaring
		// chunk begins. 2147483647 is the largest length that PNG allows a chunk.
		EXPECT_NE(out.find(path + ": its " + type + " chunk at byte 33 declares 2147483647 bytes of data; the file holds 12 more"), std::string::npos) << out;
		if (test::AllocationPeak::available()) {
			// With a side of 256 the bound is 256 * 256 * 8 + 32768 = 557056 bytes, far below the
			// two gigabytes declared.
			EXPECT_LE(peak, static_cast<std::int64_t>(zy::Image::fileBound().bytes));
		}
	}
}

// The file bound of an image side too large for 64 bits is the largest size, not what is left
// after the product wraps.
TEST(Image, TheFileBoundSaturatesForSidesPastSixtyFourBits) {
	// The sixteenth is rounded down: 65535 a side gives 34358689800 + 2147418112 = 36506107912. At
	// 2147483648 a side the product is already 2 to the power 65, past 64 bits.
	const struct { std::uint32_t side; std::uint64_t bound; } cases[] = {
		{16384, 2281701376ull},
		{65535, 36506107912ull},
		{2147483648u, UINT64_MAX},
		{4294967295u, UINT64_MAX},
	};
	for (const auto& c : cases) {
		const test::KeptValue bound(zy::Image::maxDimension);
		zy::Image::maxDimension = c.side;
		EXPECT_EQ(zy::Image::fileBound().bytes, c.bound) << c.side;
	}
}

// Opens of one file as it stands share one decode: the pixels and their charge on the decoded
// assets' budget are held once, whoever holds them, and change for nobody else. The file changed
// (its modification or its change time) is decoded anew; the last holder gone, nothing is held.
TEST(Image, OpensOfOneFileShareOneDecodeUntilTheFileOrAnImageChanges) {
	TemporaryFolder folder;
	const auto path = folder.file("shared.png");
	ASSERT_TRUE(counting(8, 4, 4).save(path));
	// The budget counter is global, so the test measures differences from this starting value and
	// not absolute amounts.
	const std::uint64_t before = zy::decoded::held();
	{
		std::vector<zy::Image> images(20);
		for (auto& image : images) ASSERT_TRUE(image.open(path, true));
		for (const auto& image : images) EXPECT_EQ(image.pixelsIdentity(), images[0].pixelsIdentity());
		// One decode is 128 bytes; charging each of the 20 holders would give 2560.
		EXPECT_EQ(zy::decoded::held() - before, 8u * 4 * 4) << "charged once";
		EXPECT_TRUE(images[0].sharedDecode());

		// Another row order is another decode.
		zy::Image upright;
		ASSERT_TRUE(upright.open(path, false));
		EXPECT_NE(upright.pixelsIdentity(), images[0].pixelsIdentity());

		// A change is the changer's own.
		const auto kept = std::as_const(images[1]).getPixels();
		images[0].flip();
		EXPECT_NE(images[0].pixelsIdentity(), images[1].pixelsIdentity());
		EXPECT_EQ(std::as_const(images[1]).getPixels(), kept);
		// The flip separates images[0] alone; the images that did not change go on sharing one
		// decode.
		EXPECT_EQ(images[2].pixelsIdentity(), images[1].pixelsIdentity());

		// A permission change alone changes the file's change time (past the file clock's tick):
		// decoded anew.
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		std::filesystem::permissions(path, std::filesystem::perms::others_read, std::filesystem::perm_options::remove);
		zy::Image again;
		ASSERT_TRUE(again.open(path, true));
		EXPECT_NE(again.pixelsIdentity(), images[1].pixelsIdentity());
		// The new decode has another identity but equal pixels, because only the file's
		// permissions changed.
		EXPECT_EQ(std::as_const(again).getPixels(), kept);
	}
	// All the images went out of scope with the block above, so the charge must be fully returned
	// and no shared entry left behind.
	EXPECT_EQ(zy::decoded::held(), before);
	EXPECT_EQ(zy::image::sharedCount(), 0u);
}

// What an image is refused for by its header, the decoded assets' budget or a caller's side
// (the window icon's), is refused before any pixel is decoded: one ERROR names the file and why.
TEST(Image, ASizeOrABudgetPastWhatIsLeftIsRefusedByTheHeader) {
	TemporaryFolder folder;
	const test::KeptValue budget(zy::decoded::bound);
	const auto path = folder.put("large.png", test::declaring::pngDeclaringASizeOf(5000, 5000));
	// Each case leaves the other limit wide enough, so only the intended check can refuse.
	// 5000x5000 passes a side of 16384 but not 4096, and as RGBA it needs 5000 * 5000 * 4 =
	// 100000000 bytes.
	const struct {
		const char* name;
		std::uint64_t budget;
		std::uint32_t largest;
		std::string reason;
	} cases[] = {
		{"a caller's side", ~std::uint64_t(0), 4096, "the image is 5000x5000, outside 1 to 4096 pixels a side"},
		{"the budget", 1000, 16384, "decoded it would hold 100000000 bytes, and decoded assets hold "},
		{"a budget of 0", 0, 16384, "of the 0 bytes they may hold together (engine.limits \"decoded assets\")"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		zy::decoded::bound = c.budget;
		zy::Image image;
		bool opened = true;
		std::int64_t peak = 0;
		const std::string out = stdoutOf([&] {
			test::AllocationPeak meter;
			opened = image.open(path, true, c.largest);
			peak = meter.peak();
		});
		EXPECT_FALSE(opened);
		EXPECT_EQ(errorCount(out), 1u) << out;
		EXPECT_NE(out.find("cannot decode image: " + path + ": "), std::string::npos) << out;
		EXPECT_NE(out.find(c.reason), std::string::npos) << out;
		if (test::AllocationPeak::available()) {
			// The peak must stay under 1 MiB, about a hundredth of the decoded size, which shows
			// that no pixel buffer was allocated before the refusal.
			EXPECT_LT(peak, 1 << 20);
		}
	}
}
