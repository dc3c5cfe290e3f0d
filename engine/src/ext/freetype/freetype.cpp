#include <zy/ext/freetype/freetype.h>

#include <iostream>
#include <utility>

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
	if (initialized) FT_Done_FreeType(library);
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
	const FT_Error error = FT_Init_FreeType(&library.library);
	if (error) {
		library.library = nullptr;
		report(error, "FreeType failed to initialize");
		return false;
	}
	library.initialized = true;
	return true;
}

bool ext::freetype::initialized() { return library.initialized; }

void ext::freetype::terminate() {
	if (!library.initialized) return;
	FT_Done_FreeType(library.library);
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
	FT_Error error = FT_New_Memory_Face(library.library, holder.bytes.data(), static_cast<FT_Long>(holder.bytes.size()), 0, &holder.face);
	if (error) {
		holder.face = nullptr;
		holder.bytes = {};
		report(error, "FreeType failed to load file " + quoted(path));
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
