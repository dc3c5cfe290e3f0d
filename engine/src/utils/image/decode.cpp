// Image decoding: PNG through libpng, JPEG through libjpeg-turbo, nothing else. Images come
// from data roots and downloads, so every decoder here is bounded: dimensions are checked
// against the cap before a pixel buffer exists, and a progressive JPEG may not have more
// scans than any real encoder writes.
#include "decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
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

	bool decodePng(const std::uint8_t* data, std::size_t size, std::uint32_t limit, zy::image::Decoded& out) {
		png_image image{};
		image.version = PNG_IMAGE_VERSION;
		if (!png_image_begin_read_from_memory(&image, data, size)) {
			out.error = image.message;
			png_image_free(&image);
			return false;
		}
		if (!fits(image.width, image.height, limit, out)) {
			png_image_free(&image);
			return false;
		}
		image.format = PNG_FORMAT_RGBA;
		// A 16-bit file without gAMA or sRGB chunks would otherwise be taken as linear and
		// gamma-encoded on the way to 8 bits: its values are meant as stored, only narrowed.
		image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
		try {
			out.pixels.resize(PNG_IMAGE_SIZE(image));
		} catch (const std::exception&) {
			png_image_free(&image);
			out.error = "out of memory";
			return false;
		}
		const bool read = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr);
		if (!read) out.error = image.message;
		png_image_free(&image);
		if (!read) return false;
		out.width = image.width;
		out.height = image.height;
		return true;
	}

	// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps
	// back to decodeJpeg with the message kept.
	struct JpegFailure {
		jpeg_error_mgr manager;
		std::jmp_buf jump;
		char message[JMSG_LENGTH_MAX];
	};

	[[noreturn]] void jpegFail(j_common_ptr info) {
		auto* failure = reinterpret_cast<JpegFailure*>(info->err);
		(*info->err->format_message)(info, failure->message);
		std::longjmp(failure->jump, 1);
	}

	// Warnings (corrupt but readable data) are not worth a line each: the decoder goes on.
	void jpegQuiet(j_common_ptr, int) {}

	void jpegScanLimit(j_common_ptr info) {
		auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
		if (!info->is_decompressor || !decompress->progressive_mode || decompress->input_scan_number <= maxJpegScans) return;
		auto* failure = reinterpret_cast<JpegFailure*>(info->err);
		std::snprintf(failure->message, sizeof failure->message, "a progressive JPEG of more than %d scans", maxJpegScans);
		std::longjmp(failure->jump, 1);
	}

	// Only plain C objects live in this frame across the jump; the pixels are the caller's.
	bool decodeJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t limit, zy::image::Decoded& out) {
		jpeg_decompress_struct info{};
		JpegFailure failure{};
		jpeg_progress_mgr progress{};
		info.err = jpeg_std_error(&failure.manager);
		failure.manager.error_exit = jpegFail;
		failure.manager.emit_message = jpegQuiet;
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
		if (!fits(info.image_width, info.image_height, limit, out)) {
			jpeg_destroy_decompress(&info);
			return false;
		}
		info.out_color_space = JCS_EXT_RGBA;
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
		jpeg_destroy_decompress(&info);
		return true;
	}
}

bool zy::image::decode(const std::uint8_t* data, std::size_t size, std::uint32_t limit, Decoded& out) {
	out = {};
	if (data && isPng(data, size)) return decodePng(data, size, limit, out);
	if (data && isJpeg(data, size)) return decodeJpeg(data, size, limit, out);
	out.error = "not a PNG or JPEG image";
	return false;
}
