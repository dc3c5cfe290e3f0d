#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Rectangle packing onto fixed-size canvases: a greedy first fit over candidate
// corners. Every placed rectangle offers the corner to its right and the corner
// below it; corners are tried nearest to the canvas origin first, and contents
// are packed widest first. Coordinates are canvas units, origin top left, y down.
namespace BinPack2D {
	struct Coord {
		std::int32_t x = 0;
		std::int32_t y = 0;
		std::int32_t z = 0; // canvas index, set when placed contents are collected
	};

	struct Size {
		std::int32_t width = 0;
		std::int32_t height = 0;
	};

	// One rectangle with the caller's payload. size is the extent as placed (turned
	// when rotated is set).
	template <typename T>
	struct Content {
		bool rotated = false;
		Coord coord{};
		Size size{};
		T content{};

		void Rotate() {
			rotated = !rotated;
			std::swap(size.width, size.height);
		}

		// Half-open rectangles: touching along an edge is no overlap.
		bool Intersects(const Coord& at, const Content& other) const {
			const std::int64_t x = at.x, y = at.y;
			return x < std::int64_t(other.coord.x) + other.size.width && x + size.width > other.coord.x
				&& y < std::int64_t(other.coord.y) + other.size.height && y + size.height > other.coord.y;
		}
	};

	// The contents to pack, appended upright at (0, 0, 0), sorted before packing.
	template <typename T>
	struct ContentAccumulator {
		std::vector<Content<T>> contents;

		void Add(const T& payload, std::int32_t width, std::int32_t height) {
			Content<T> content;
			content.size = {width, height};
			content.content = payload;
			contents.push_back(std::move(content));
		}

		// Widest first, then tallest first.
		static bool GreatestWidthThenGreatestHeightSort(const Content<T>& a, const Content<T>& b) {
			return a.size.width > b.size.width || (a.size.width == b.size.width && a.size.height > b.size.height);
		}
		void Sort() { std::sort(contents.begin(), contents.end(), GreatestWidthThenGreatestHeightSort); }
	};

	template <typename T>
	class Canvas {
	public:
		std::vector<Coord> corners{Coord{}};
		std::vector<Content<T>> placed;
		bool cornersUnsorted = false;
		std::int32_t width = 0;
		std::int32_t height = 0;

		Canvas(std::int32_t width, std::int32_t height) : width(width), height(height) {}

		// Nearer the origin first, by squared distance taken in 64 bits (so far-out
		// corners never wrap around); the list is stably sorted, so ties keep their order.
		static bool TopToBottomLeftToRightSort(const Coord& a, const Coord& b) {
			const std::int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
			return ax * ax + ay * ay < bx * bx + by * by;
		}

		// Places one content at the first corner it fits, upright and then, when allowed
		// and needed, turned. On failure the content is left as it was handed in.
		bool Place(Content<T>& content, bool allowRotation = true) {
			if (cornersUnsorted) {
				std::stable_sort(corners.begin(), corners.end(), TopToBottomLeftToRightSort);
				cornersUnsorted = false;
			}
			auto corner = Find(content);
			if (corner == corners.end() && allowRotation) {
				content.Rotate();
				corner = Find(content);
				if (corner == corners.end()) content.Rotate();
			}
			if (corner == corners.end()) return false;

			const Coord at = *corner;
			content.coord = at;
			corners.erase(corner);
			corners.insert(corners.begin(), Coord{at.x + content.size.width, at.y, 0});
			corners.push_back(Coord{at.x, at.y + content.size.height, 0});
			placed.push_back(content);
			cornersUnsorted = true;
			return true;
		}

		// Places the contents into the canvases in order, each canvas taking what the
		// ones before left over; what fits nowhere ends in remainder, upright as given.
		// True when everything was placed.
		static bool Place(std::vector<Canvas>& canvases, const ContentAccumulator<T>& contents, ContentAccumulator<T>& remainder,
			bool allowRotation = true) {
			std::vector<Content<T>> working = contents.contents;
			remainder.contents = working;
			for (auto& canvas : canvases) {
				remainder.contents.clear();
				for (auto& content : working)
					if (!canvas.Place(content, allowRotation)) remainder.contents.push_back(content);
				working = remainder.contents;
			}
			return remainder.contents.empty();
		}

		// Every canvas's placed contents, canvas by canvas, each tagged with its canvas index.
		static void Collect(const std::vector<Canvas>& canvases, ContentAccumulator<T>& output) {
			std::int32_t index = 0;
			for (const auto& canvas : canvases) {
				for (auto content : canvas.placed) {
					content.coord.z = index;
					output.contents.push_back(std::move(content));
				}
				++index;
			}
		}

	private:
		typename std::vector<Coord>::iterator Find(const Content<T>& content) {
			return std::find_if(corners.begin(), corners.end(), [&](const Coord& at) {
				if (std::int64_t(at.x) + content.size.width > width || std::int64_t(at.y) + content.size.height > height) return false;
				for (const auto& other : placed)
					if (content.Intersects(at, other)) return false;
				return true;
			});
		}
	};
}
