// Image decoding: PNG through libpng, JPEG through libjpeg-turbo, nothing else. Images come
// from data roots and downloads, so every decoder here is bounded: dimensions are checked
// against the cap before a pixel buffer exists, a PNG's chunks must fit in its file and libpng
// reads only those that make the pixels, and a JPEG may not have more scans than any real
// encoder writes nor need more memory than the image's bound.
#include "decode.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {
	// Far above what encoders write (a few dozen), far below what makes decoding crawl.
	constexpr int maxJpegScans = 500;

	bool isPng(const std::uint8_t* data, std::size_t size) {
		static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
		return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
	}

	bool isJpeg(const std::uint8_t* data, std::size_t size) {
		return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
	}

	bool fits(std::uint32_t width, std::uint32_t height, std::uint32_t limit, zy::image::Decoded& out) {
		if (width > 0 && height > 0 && width <= limit && height <= limit) return true;
		out.error = "the image is " + std::to_string(width) + "x" + std::to_string(height) + ", outside 1 to " + std::to_string(limit) + " pixels a side";
		return false;
	}

	// Whether the decoded assets' budget has room for the image's RGBA pixels (always, uncharged).
	bool budgeted(std::uint32_t width, std::uint32_t height, bool charged, zy::image::Decoded& out) {
		if (!charged) return true;
		out.error = zy::decoded::take(out.charge, std::uint64_t(width) * height * 4);
		return out.error.empty();
	}

	std::uint32_t bigEndian(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]; }

	std::string chunkName(const std::uint8_t* type) {
		std::string name;
		for (int i = 0; i < 4; ++i) {
			const auto c = static_cast<unsigned char>(type[i]);
			if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) name += static_cast<char>(c);
			else name += fmt::format("\\x{:02x}", c);
		}
		return name;
	}

	// A PNG's chunks as the decoder will read them: a 4-byte length, a 4-byte type, the data and a
	// 4-byte CRC each. libpng allocates an ancillary chunk's data whole before it reads it, so a
	// file of a few bytes declaring a chunk of two gigabytes would cost two gigabytes. Every chunk
	// up to the end of the image data must fit in what is left of the file, and the header must
	// describe an image within the cap; what follows the image data libpng never reads.
	bool pngChunksFit(const std::uint8_t* data, std::size_t size, std::uint32_t limit, zy::image::Decoded& out) {
		constexpr std::size_t header = 8, crc = 4;
		std::size_t at = 8;
		bool inImageData = false;
		while (size - at >= header) {
			const std::uint32_t length = bigEndian(data + at);
			const std::uint8_t* type = data + at + 4;
			const bool imageData = std::memcmp(type, "IDAT", 4) == 0;
			if (std::memcmp(type, "IEND", 4) == 0 || (inImageData && !imageData)) return true;
			inImageData = imageData;
			const std::size_t left = size - at - header;
			if (std::uint64_t(length) + crc > left) {
				out.error = fmt::format("its {} chunk at byte {} declares {} bytes of data; the file holds {} more", chunkName(type), at, length,
					left >= crc ? left - crc : 0);
				return false;
			}
			if (at == 8 && std::memcmp(type, "IHDR", 4) == 0 && length >= 8 && !fits(bigEndian(type + 4), bigEndian(type + 8), limit, out)) return false;
			at += header + length + crc;
		}
		return true;
	}

	// libpng reports a fatal error by calling the error function, which must not return: it
	// jumps back to decodePng with the message kept.
	struct PngFailure {
		char message[256];
	};

	[[noreturn]] void pngFail(png_structp png, png_const_charp message) {
		auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
		std::snprintf(failure->message, sizeof failure->message, "%s", message ? message : "corrupt data");
		png_longjmp(png, 1);
	}

	// Warnings (damaged but readable ancillary data) are not worth a line each: decoding goes on.
	void pngQuiet(png_structp, png_const_charp) {}

	struct PngSource {
		const std::uint8_t* data;
		std::size_t size;
		std::size_t offset;
	};

	void pngRead(png_structp png, png_bytep target, std::size_t length) {
		auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
		if (length > source->size - source->offset) png_error(png, "read beyond end of data");
		std::memcpy(target, source->data + source->offset, length);
		source->offset += length;
	}

	// What libpng may allocate for one chunk, and for the text of a compressed one (its own
	// default); how many ancillary chunks of a kind it keeps.
	constexpr png_alloc_size_t pngChunkBytes = 8000000;
	constexpr png_uint_32 pngChunkCount = 128;

	// The chunks that decide the pixels; every other ancillary chunk (text, palettes
	// suggested, calibrations, times) is skipped unread, as the data it holds is never used.
	constexpr png_byte pngPixelChunks[] = {'c', 'H', 'R', 'M', '\0', 'g', 'A', 'M', 'A', '\0', 'i', 'C', 'C', 'P', '\0', 's', 'B', 'I', 'T', '\0',
		's', 'R', 'G', 'B', '\0'};

	// 8-bit RGBA whatever the file holds: palettes and low bit depths expanded, transparency
	// keys turned into alpha, grey spread over the colours, 16 bits scaled to 8 and an opaque
	// alpha added where there is none. Values are taken as sRGB, so a 16-bit file without gamma
	// chunks is narrowed as stored; a file that states another gamma is brought to sRGB.
	void pngToRgba(png_structp png, png_infop info) {
		const png_byte colourType = png_get_color_type(png, info);
		const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
		png_set_expand(png);
		if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
		png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
		if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
		if (!alpha) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
		png_set_interlace_handling(png);
		png_read_update_info(png, info);
	}

	// Only plain C objects live in this frame across the jump; the pixels and the row table are
	// the caller's.
	bool readPng(png_structp png, png_infop info, PngSource& source, std::uint32_t limit, bool charged, zy::image::Decoded& out,
		std::vector<png_bytep>& rows) {
		PngFailure& failure = *static_cast<PngFailure*>(png_get_error_ptr(png));
		if (setjmp(png_jmpbuf(png))) {
			out.error = failure.message;
			return false;
		}
		png_set_read_fn(png, &source, pngRead);
		png_set_user_limits(png, limit, limit);
		png_set_chunk_malloc_max(png, pngChunkBytes);
		png_set_chunk_cache_max(png, pngChunkCount);
		png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
		png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, pngPixelChunks, sizeof pngPixelChunks / 5);
		png_read_info(png, info);
		const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
		if (!fits(width, height, limit, out)) return false;
		pngToRgba(png, info);
		if (png_get_rowbytes(png, info) != std::size_t(width) * 4) {
			out.error = "a PNG layout that does not read as 8-bit RGBA";
			return false;
		}
		if (!budgeted(width, height, charged, out)) return false;
		try {
			out.pixels.resize(std::size_t(width) * height * 4);
			rows.resize(height);
		} catch (const std::exception&) {
			out.error = "out of memory";
			return false;
		}
		for (png_uint_32 row = 0; row < height; ++row) rows[row] = out.pixels.data() + std::size_t(row) * width * 4;
		png_read_image(png, rows.data());
		out.width = width;
		out.height = height;
		return true;
	}

	bool decodePng(const std::uint8_t* data, std::size_t size, std::uint32_t limit, bool charged, zy::image::Decoded& out) {
		if (!pngChunksFit(data, size, limit, out)) return false;
		PngFailure failure{};
		png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, pngFail, pngQuiet);
		png_infop info = png ? png_create_info_struct(png) : nullptr;
		if (!info) {
			png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
			out.error = "out of memory";
			return false;
		}
		PngSource source{data, size, 0};
		std::vector<png_bytep> rows;
		const bool read = readPng(png, info, source, limit, charged, out, rows);
		png_destroy_read_struct(&png, &info, nullptr);
		if (!read) out.pixels.clear();
		return read;
	}

	// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
	// back to decodeJpeg with the message kept. Its warnings (damaged data it decodes past) are
	// counted, and the first one kept.
	struct JpegFailure {
		jpeg_error_mgr manager;
		std::jmp_buf jump;
		char message[JMSG_LENGTH_MAX];
		char warning[JMSG_LENGTH_MAX];
	};

	[[noreturn]] void jpegFail(j_common_ptr info) {
		auto* failure = reinterpret_cast<JpegFailure*>(info->err);
		if (info->err->msg_code == JERR_NO_BACKING_STORE)
			std::snprintf(failure->message, sizeof failure->message, "decoding it would take more than the %ld bytes an image of its size may have",
				info->mem->max_memory_to_use);
		else (*info->err->format_message)(info, failure->message);
		std::longjmp(failure->jump, 1);
	}

	// Warnings (level -1: corrupt data, a file that ends early) are kept for the one line the
	// image gets; trace messages (levels 0 and up) are dropped.
	void jpegWarning(j_common_ptr info, int level) {
		if (level >= 0) return;
		auto* failure = reinterpret_cast<JpegFailure*>(info->err);
		if (info->err->num_warnings++ == 0) (*info->err->format_message)(info, failure->warning);
	}

	std::string warningOf(const JpegFailure& failure) {
		const long count = failure.manager.num_warnings;
		if (count == 0) return "";
		return count == 1 ? std::string(failure.warning) : fmt::format("{} (and {} more warnings)", failure.warning, count - 1);
	}

	void jpegScanLimit(j_common_ptr info) {
		auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
		if (!info->is_decompressor || !decompress->progressive_mode || decompress->input_scan_number <= maxJpegScans) return;
		auto* failure = reinterpret_cast<JpegFailure*>(info->err);
		std::snprintf(failure->message, sizeof failure->message, "a progressive JPEG of more than %d scans", maxJpegScans);
		std::longjmp(failure->jump, 1);
	}

	// libjpeg keeps the whole image's coefficients while it decodes a progressive (or multi-scan)
	// file, up to 6 bytes a pixel beside the 4 of the result: what it may take for them is what
	// the image's bound leaves once the result has its room. Beyond that it would need a backing
	// store, which it has none of here, and it stops.
	long jpegWorkingMemory(std::uint64_t side, std::uint64_t width, std::uint64_t height) {
		const std::uint64_t bound = zy::image::bytesBound(side), result = width * height * 4;
		const std::uint64_t left = bound > result ? bound - result : 1;
		return static_cast<long>(std::min<std::uint64_t>(left, LONG_MAX));
	}

	// Only plain C objects live in this frame across the jump; the pixels are the caller's.
	bool decodeJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t limit, bool charged, zy::image::Decoded& out) {
		jpeg_decompress_struct info{};
		JpegFailure failure{};
		jpeg_progress_mgr progress{};
		info.err = jpeg_std_error(&failure.manager);
		failure.manager.error_exit = jpegFail;
		failure.manager.emit_message = jpegWarning;
		progress.progress_monitor = jpegScanLimit;
		if (setjmp(failure.jump)) {
			jpeg_destroy_decompress(&info);
			out.error = failure.message;
			out.pixels.clear();
			return false;
		}
		jpeg_create_decompress(&info);
		info.progress = &progress;
		jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
		jpeg_read_header(&info, TRUE);
		if (!fits(info.image_width, info.image_height, limit, out) || !budgeted(info.image_width, info.image_height, charged, out)) {
			jpeg_destroy_decompress(&info);
			return false;
		}
		info.out_color_space = JCS_EXT_RGBA;
		info.mem->max_memory_to_use = jpegWorkingMemory(limit, info.image_width, info.image_height);
		jpeg_start_decompress(&info);
		const std::size_t rowBytes = std::size_t(info.output_width) * 4;
		bool allocated = true;
		try {
			out.pixels.resize(rowBytes * info.output_height);
		} catch (const std::exception&) {
			allocated = false;
		}
		if (!allocated) {
			jpeg_destroy_decompress(&info);
			out.error = "out of memory";
			return false;
		}
		while (info.output_scanline < info.output_height) {
			JSAMPROW row = out.pixels.data() + rowBytes * info.output_scanline;
			jpeg_read_scanlines(&info, &row, 1);
		}
		jpeg_finish_decompress(&info);
		out.width = info.output_width;
		out.height = info.output_height;
		out.warning = warningOf(failure);
		jpeg_destroy_decompress(&info);
		return true;
	}
}

std::uint64_t zy::image::bytesBound(std::uint64_t side) {
	std::uint64_t pixels = 0, bytes = 0;
	if (__builtin_mul_overflow(side, side, &pixels) || __builtin_mul_overflow(pixels, std::uint64_t(8), &bytes)) return UINT64_MAX;
	return bytes > UINT64_MAX - bytes / 16 ? UINT64_MAX : bytes + bytes / 16;
}

bool zy::image::decode(const std::uint8_t* data, std::size_t size, std::uint32_t limit, Decoded& out, bool charged) {
	out = {};
	bool decoded = false;
	if (data && isPng(data, size)) decoded = decodePng(data, size, limit, charged, out);
	else if (data && isJpeg(data, size)) decoded = decodeJpeg(data, size, limit, charged, out);
	else out.error = "not a PNG or JPEG image";
	if (!decoded) out.charge.release();
	return decoded;
}
