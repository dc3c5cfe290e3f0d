#include <zy/ext/freetype/freetype.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include FT_MODULE_H

#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/log.h>

// The library's allocator: what FreeType holds at once, for every open font together, stays
// within a font's bound (engine.limits "decompressed size", which bounds the font file too).
// Some formats keep what a file only declares (a bitmap font's glyph boxes, each allocated whole
// before its rows are read), so a font of kilobytes could otherwise make it take gigabytes.
namespace {
	// Each block keeps its size in front of it, where FreeType's own alignment still holds.
	constexpr std::size_t header = alignof(std::max_align_t);

	std::atomic<std::uint64_t> held{0};
	// Allocations refused on this thread so far: a failure that comes with a new one was the bound's.
	thread_local std::uint64_t refused = 0;

	std::uint64_t fontBound() { return ext::zlib::maxSize.load(std::memory_order_relaxed); }

	bool take(std::uint64_t bytes) {
		const std::uint64_t most = fontBound();
		std::uint64_t now = held.load(std::memory_order_relaxed);
		do {
			if (bytes > most || now > most - bytes) {
				++refused;
				return false;
			}
		} while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
		return true;
	}

	void give(std::uint64_t bytes) { held.fetch_sub(bytes, std::memory_order_relaxed); }

	std::uint64_t sizeOf(const unsigned char* block) {
		std::uint64_t size;
		std::memcpy(&size, block, sizeof size);
		return size;
	}

	void* userOf(unsigned char* block, std::uint64_t size) {
		std::memcpy(block, &size, sizeof size);
		return block + header;
	}

	void* allocate(FT_Memory, long size) {
		if (size <= 0) return nullptr;
		const auto bytes = static_cast<std::uint64_t>(size);
		if (!take(bytes)) return nullptr;
		auto* block = static_cast<unsigned char*>(std::malloc(header + bytes));
		if (!block) {
			give(bytes);
			return nullptr;
		}
		return userOf(block, bytes);
	}

	void release(FT_Memory, void* pointer) {
		if (!pointer) return;
		auto* block = static_cast<unsigned char*>(pointer) - header;
		give(sizeOf(block));
		std::free(block);
	}

	void* reallocate(FT_Memory memory, long, long size, void* pointer) {
		if (!pointer) return allocate(memory, size);
		if (size <= 0) return nullptr;
		auto* block = static_cast<unsigned char*>(pointer) - header;
		const std::uint64_t old = sizeOf(block), bytes = static_cast<std::uint64_t>(size);
		if (bytes > old && !take(bytes - old)) return nullptr;
		auto* moved = static_cast<unsigned char*>(std::realloc(block, header + bytes));
		if (!moved) {
			if (bytes > old) give(bytes - old);
			return nullptr;
		}
		if (bytes < old) give(old - bytes);
		return userOf(moved, bytes);
	}

	FT_MemoryRec_ boundedMemory{nullptr, allocate, release, reallocate};
}

// FreeType starts while the engine library loads and ends when it unloads.
ext::freetype::Library ext::freetype::library;

namespace {
	// Failures of the font wrapper go to standard output, one flushed line each.
	void report(FT_Error error, const std::string& what) {
		std::cout << "Error #" << ext::freetype::getError(error) << ": " << what << std::endl;
	}

	std::string quoted(const std::string& text) { return "`" + text + "`"; }
}

ext::freetype::Library::Library() {
	initialized = false;
	ext::freetype::initialize();
}

ext::freetype::Library::~Library() {
	// A library made on its own allocator is ended without it: the allocator is not FreeType's.
	if (initialized) FT_Done_Library(library);
	initialized = false;
	library = nullptr;
}

ext::freetype::Glyph::~Glyph() { ext::freetype::destroy(*this); }

// The bytes' storage moves with them, so the face keeps reading where it did.
ext::freetype::Glyph::Glyph(Glyph&& other) noexcept : face(other.face), bytes(std::move(other.bytes)), refusedPaddings(std::move(other.refusedPaddings)) {
	other.face = nullptr;
}

ext::freetype::Glyph& ext::freetype::Glyph::operator=(Glyph&& other) noexcept {
	if (this != &other) {
		ext::freetype::destroy(*this);
		face = other.face;
		bytes = std::move(other.bytes);
		refusedPaddings = std::move(other.refusedPaddings);
		other.face = nullptr;
	}
	return *this;
}

bool ext::freetype::initialize() {
	const FT_Error error = FT_New_Library(&boundedMemory, &library.library);
	if (error) {
		library.library = nullptr;
		report(error, "FreeType failed to initialize");
		return false;
	}
	FT_Add_Default_Modules(library.library);
	FT_Set_Default_Properties(library.library);
	library.initialized = true;
	return true;
}

bool ext::freetype::initialized() { return library.initialized; }

void ext::freetype::terminate() {
	if (!library.initialized) return;
	FT_Done_Library(library.library);
	library.library = nullptr;
	library.initialized = false;
}

bool ext::freetype::initialize(Glyph& holder, const std::string& path) {
	if (!library.initialized) ext::freetype::initialize();
	destroy(holder);
	if (!library.initialized) {
		// Without a library there is nothing to open the face with.
		report(FT_Err_Invalid_Library_Handle, "FreeType failed to load file " + quoted(path));
		return false;
	}
	// A file the file layer could not read is named, with the reason, in its one ERROR line;
	// FreeType's line says that a file it was handed is no font.
	if (!zy::io::read(path, "", holder.bytes)) return false;
	if (holder.bytes.empty()) {
		report(FT_Err_Cannot_Open_Resource, "FreeType failed to load file " + quoted(path));
		return false;
	}
	const std::uint64_t refusedBefore = refused;
	FT_Error error = FT_New_Memory_Face(library.library, holder.bytes.data(), static_cast<FT_Long>(holder.bytes.size()), 0, &holder.face);
	if (error) {
		holder.face = nullptr;
		holder.bytes = {};
		// Said once, with the bound, in place of FreeType's "out of memory".
		if (refused != refusedBefore)
			ZY_LOG_ERROR("Font {}: FreeType would hold more than the {} bytes fonts may take (engine.limits \"decompressed size\"); it is not loaded",
				path, fontBound());
		else report(error, "FreeType failed to load file " + quoted(path));
		return false;
	}
	error = FT_Select_Charmap(holder.face, FT_ENCODING_UNICODE);
	if (error) {
		report(error, "FreeType failed to load file " + quoted(path));
		return false;
	}
	return true;
}

ext::freetype::Glyph ext::freetype::initialize(const std::string& path) {
	Glyph holder;
	initialize(holder, path);
	return holder;
}

void ext::freetype::destroy(Glyph& holder) {
	if (holder.face) FT_Done_Face(holder.face);
	holder.face = nullptr;
	holder.bytes = {};
	holder.refusedPaddings.clear();
}

void ext::freetype::setPixelSizes(Glyph& holder, int height) { FT_Set_Pixel_Sizes(holder.face, 0, static_cast<FT_UInt>(height)); }

void ext::freetype::setPixelSizes(Glyph& holder, int width, int height) {
	FT_Set_Pixel_Sizes(holder.face, static_cast<FT_UInt>(width), static_cast<FT_UInt>(height));
}

void ext::freetype::setRenderMode(Glyph& holder, FT_Render_Mode mode) {
	// The glyph slot belongs to the face: without a face there is nothing to render.
	if (!holder.face) return;
	FT_Render_Glyph(holder.face->glyph, mode);
}

bool ext::freetype::load(Glyph& holder, unsigned long code) {
	const FT_Error error = FT_Load_Char(holder.face, code, FT_LOAD_RENDER);
	if (error) {
		report(error, "FreeType failed to load glyph " + quoted(std::to_string(code)));
		return false;
	}
	return true;
}

bool ext::freetype::load(Glyph& holder, const zy::String& text) {
	const std::wstring codes = text;
	if (codes.empty()) {
		report(FT_Err_Invalid_Argument, "FreeType failed to load glyph " + quoted(""));
		return false;
	}
	return load(holder, static_cast<unsigned long>(static_cast<std::uint32_t>(codes.front())));
}
