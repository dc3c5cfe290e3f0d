#pragma once

#include <cstdint>
#include <string>

#include <zy/ext/freetype/freetype.h>
#include <zy/utils/math/vector.h>

namespace zy {
	// One rendered character: an 8-bit bitmap (row-major, top row first) with its metrics,
	// optionally bordered by transparent padding and turned into a signed-distance field.
	class Glyph {
	public:
		Glyph() = default;
		~Glyph();
		Glyph(const Glyph&) = delete;
		Glyph& operator=(const Glyph&) = delete;

		// Renders a code point at a pixel height; null (and the glyph unchanged) on failure.
		std::uint8_t* generate(ext::freetype::Glyph& face, unsigned long code, unsigned size);
		// The first character of a text, without padding; with sdf set, FreeType makes the field.
		std::uint8_t* generate(ext::freetype::Glyph& face, const zy::String& text, unsigned size);
		std::uint8_t* generate(const std::string& font, unsigned long code, unsigned size);
		std::uint8_t* generate(const std::string& font, const zy::String& text, unsigned size);

		// Turns a bitmap of this glyph's size into a signed-distance field in place.
		void generateSdf(std::uint8_t* bitmap);

		const pod::Vector<std::uint32_t, 2>& getSize() const { return size; }
		void setSize(const pod::Vector<std::uint32_t, 2>& value) { size = value; }
		const pod::Vector<std::int32_t, 2>& getBearing() const { return bearing; }
		void setBearing(const pod::Vector<std::int32_t, 2>& value) { bearing = value; }
		const pod::Vector<std::int32_t, 2>& getAdvance() const { return advance; }
		void setAdvance(const pod::Vector<std::int32_t, 2>& value) { advance = value; }
		const pod::Vector<std::int32_t, 2>& getPadding() const { return padding; }
		void setPadding(const pod::Vector<std::int32_t, 2>& value) { padding = value; }
		bool isSdf() const { return sdf; }
		void useSdf(bool value) { sdf = value; }
		std::int32_t getSpread() const { return spread; }
		void setSpread(std::int32_t value) { spread = value; }
		std::uint8_t* getBuffer() { return buffer; }
		const std::uint8_t* getBuffer() const { return buffer; }
		bool generated() const { return buffer != nullptr; }

	private:
		// Takes size, bearing and advance from the face's glyph slot.
		void takeMetrics(const ext::freetype::Glyph& face);
		void release();

		pod::Vector<std::uint32_t, 2> size{};
		pod::Vector<std::int32_t, 2> bearing{};
		pod::Vector<std::int32_t, 2> advance{};
		pod::Vector<std::int32_t, 2> padding{};
		bool sdf = false;
		std::int32_t spread = 0;
		std::uint8_t* buffer = nullptr;
	};
}
