#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <zy/utils/io/file.h>
#include <zy/utils/math/vector.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/decoded.h>

namespace zy {
	class Image;
	namespace image {
		bool shared(Image& image, const std::string& key, const std::function<bool(Image&)>& decode);
	}

	// An in-memory raster image: pixel bytes row after row (top row first unless flipped),
	// each pixel its channels in order. PNG and JPEG files load as 8-bit RGBA and save as
	// PNG or JPEG.
	// Copies share their pixels until one of them changes them (any non-const access to the
	// pixels): a decoded file held by many costs its pixels once. No lock: one image is used by
	// one thread at a time; pixels shared with images on other threads are never changed in place.
	class Image {
	public:
		using pixel_t = pod::Vector<unsigned char, 4>;
		using vec2_t = pod::Vector<unsigned int, 2>;
		using container_t = zy::stl::vector<unsigned char>;

		// Largest width and height a decoded image may have (a setting; 16384 by default, the
		// renderer may lower it to its device's largest 2-D image).
		static std::atomic<std::uint32_t> maxDimension;
		// The most bytes an image file may hold (engine.limits "image size"): room for its largest
		// image stored as uncompressed 16-bit RGBA, 8 bytes a pixel, and a sixteenth more for the
		// file's own records. A larger file is refused by its size before it is read.
		static pod::ReadBound fileBound();

		// Decodes a PNG or JPEG file into 8-bit RGBA, bottom row first when flip is set. False
		// (with one ERROR line, the image unchanged) when the file is missing or unreadable, is
		// larger than fileBound, of another format or corrupt, is larger than `largest` (at most
		// maxDimension) either way, or its pixels would pass the decoded assets' budget; the
		// header's size is checked before any pixel is decoded. While an image decoded from the
		// file as it stands now (the same name, file, size, modification and change times) with
		// the same flip holds its pixels, this one shares them and the file is not read again.
		bool open(const std::string& path, bool flip = false);
		bool open(const std::string& path, bool flip, std::uint32_t largest);
		// The same for a file's bytes held in memory (a download, an image embedded in a
		// model); `name` only tells the log line where they came from.
		bool decode(const std::uint8_t* data, std::size_t size, bool flip = false, const std::string& name = "");
		// Writes a PNG or JPEG by the path's lower-case extension ("png", "jpg", "jpeg"),
		// bottom row first when flip is set. False (with an ERROR line) when nothing was
		// written; an existing file is replaced whole or left as it was.
		bool save(const std::string& path, bool flip = false) const;
		void open(const std::istream&) {}
		void save(std::ostream&) const {}

		// bpp = bitsPerChannel * channels. The buffer holds width * height pixels of
		// max(channels, bpp / 8) bytes, copied from data or zero-filled when data is null.
		void loadFromBuffer(const unsigned char* data, const vec2_t& size, std::uint64_t bitsPerChannel,
			std::uint64_t channels, bool flip = false);
		// As above, but the pixels become a copy of data, whatever its length.
		void loadFromBuffer(const container_t& data, const vec2_t& size, std::uint64_t bitsPerChannel,
			std::uint64_t channels, bool flip = false);
		// Replace the pixels and dimensions only; move takes over data's buffer and leaves it empty.
		void copy(const container_t& data, const vec2_t& size);
		void move(container_t&& data, const vec2_t& size);
		// The same for pixels decoded elsewhere, with what they hold of the decoded assets' budget.
		void move(container_t&& data, const vec2_t& size, zy::decoded::Charge&& charge);
		void copy(const Image& other);

		// Reverses the order of the rows.
		void flip();
		// Grows the canvas to power-of-two dimensions, the old pixels at the top left,
		// zeros elsewhere.
		void padToPowerOfTwo();
		// Widens "r", "ra" or "rgba" data (names in any case) to RGBA; any other pair,
		// or data with too few channels for `from`, is left unchanged.
		void convert(const std::string& from, const std::string& to);
		// Empties the pixels, keeping the buffer's capacity and every other field.
		void clear();

		// Unchanged copies of the image; the arguments are not used.
		Image overlay(const Image& other, const vec2_t& position) const;
		Image replace(const pixel_t& from, const pixel_t& to) const;
		Image subImage(const vec2_t& start, const vec2_t& end) const;

		std::string getFilename() const { return filename; }
		// Non-const access makes the pixels this image's own first (a copy when they are shared).
		container_t& getPixels() { return own().bytes; }
		const container_t& getPixels() const { return pixels ? pixels->bytes : none(); }
		unsigned char* getPixelsPtr() { return getPixels().empty() ? nullptr : getPixels().data(); }
		const unsigned char* getPixelsPtr() const { return getPixels().empty() ? nullptr : getPixels().data(); }
		// The pixels themselves: images holding the very same pixels (copies of one decode,
		// unchanged since) give the same address while any holds them; null without pixels.
		const void* pixelsIdentity() const { return pixels && !pixels->bytes.empty() ? pixels.get() : nullptr; }
		// Whether the pixels are a file's decode, shared with every image decoded from it as it stands.
		bool sharedDecode() const { return pixels && pixels->published; }
		// What the pixels hold of the decoded assets' budget (0 for pixels not decoded from a file).
		std::uint64_t chargedBytes() const { return pixels ? pixels->charge.bytes() : 0; }
		vec2_t& getDimensions() { return dimensions; }
		const vec2_t& getDimensions() const { return dimensions; }
		std::uint64_t& getBpp() { return bpp; }
		std::uint64_t getBpp() const { return bpp; }
		std::uint64_t& getChannels() { return channels; }
		std::uint64_t getChannels() const { return channels; }
		std::uint64_t getFormat() const { return format; }

		// The four bytes of the pixel at position as an RGBA colour; bytes past the end of
		// the buffer read as 0, and a position outside the image gives (0, 0, 0, 0).
		pixel_t at(const vec2_t& position) const;
		// SHA-256 of the pixel bytes alone, 64 lower-case hexadecimal characters.
		std::string getHash() const;

		// The pixels and what they hold of the decoded assets' budget, shared by copies.
		struct Pixels {
			container_t bytes;
			zy::decoded::Charge charge;
			// Other decodes of the same file may take them at any time: never changed in place.
			bool published = false;
		};

	protected:
		// width * height * bytesPerPixel, saturated at the largest 64-bit value.
		std::uint64_t byteCount(std::uint64_t bytesPerPixel) const;
		// This image's pixels to change: made when there are none, copied when shared.
		Pixels& own();
		// New pixels for this image alone; the former ones stay with whoever shares them.
		void replace(container_t&& bytes, zy::decoded::Charge&& charge = {});
		static const container_t& none();
		friend bool image::shared(Image& image, const std::string& key, const std::function<bool(Image&)>& decode);

		std::string filename;
		std::shared_ptr<Pixels> pixels;
		vec2_t dimensions{};
		std::uint64_t bpp = 0;
		std::uint64_t channels = 0;
		std::uint64_t format = 0;
	};

	namespace image {
		// Decodes through `decode` once for every image asking with the same key while any holds
		// the pixels: the others share them (and their fields) without decoding. `key` names the
		// source and its state; a decode that fails is not shared. False when `decode` failed.
		bool shared(Image& image, const std::string& key, const std::function<bool(Image&)>& decode);
		// Decoded pixels the table still finds (for tests and the growth checks).
		std::size_t sharedCount();
	}
}
