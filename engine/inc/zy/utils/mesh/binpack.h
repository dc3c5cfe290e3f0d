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

	// A packing area. corners and placed are the whole state; the canvas also keeps two
	// indexes over them that change no result, only the cost: which corners can still
	// take a rectangle of at least 1 x 1 (one inside a placed rectangle never can), and
	// the placed rectangles by the square cells they touch, so an overlap test looks at
	// neighbours only. Both are rebuilt when corners or placed change size outside Place.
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
		//
		// A placement removes its corner and adds the corner to its right at the front of
		// the list and the one below it at the back, to be stably sorted before the next
		// search. The list is kept sorted all along instead: the front corner goes before
		// the corners at its distance, the back one after them, which is where the
		// stable sort would put them.
		bool Place(Content<T>& content, bool allowRotation = true) {
			if (cornersUnsorted) {
				std::stable_sort(corners.begin(), corners.end(), TopToBottomLeftToRightSort);
				cornersUnsorted = false;
				live.clear();
			}
			Sync();
			std::size_t corner = Find(content);
			if (corner == npos && allowRotation) {
				content.Rotate();
				corner = Find(content);
				if (corner == npos) content.Rotate();
			}
			if (corner == npos) return false;

			const Coord at = corners[corner];
			content.coord = at;
			corners.erase(corners.begin() + std::ptrdiff_t(corner));
			live.erase(live.begin() + std::ptrdiff_t(corner));
			placed.push_back(content);
			Index(placed.size() - 1);

			const Coord right{at.x + content.size.width, at.y, 0};
			const Coord below{at.x, at.y + content.size.height, 0};
			auto front = std::lower_bound(corners.begin(), corners.end(), right, TopToBottomLeftToRightSort);
			live.insert(live.begin() + (front - corners.begin()), !Covered(right));
			corners.insert(front, right);
			auto back = std::upper_bound(corners.begin(), corners.end(), below, TopToBottomLeftToRightSort);
			live.insert(live.begin() + (back - corners.begin()), !Covered(below));
			corners.insert(back, below);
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
		static constexpr std::size_t npos = std::size_t(-1);

		std::vector<std::uint8_t> live;                    // per corner
		std::vector<std::vector<std::uint32_t>> buckets;   // placed indices per cell, row by row
		std::int32_t cell = 0, columns = 0, rows = 0;
		std::size_t indexed = 0;                           // placed contents entered into buckets

		void Sync() {
			if (cell == 0 || indexed > placed.size()) {
				// About 64 cells a side, none smaller than 16 units.
				const std::int64_t extent = std::max<std::int64_t>({width, height, 1});
				cell = std::int32_t(std::max<std::int64_t>(16, (extent + 63) / 64));
				columns = std::int32_t(std::max<std::int64_t>(1, (std::int64_t(width) + cell - 1) / cell));
				rows = std::int32_t(std::max<std::int64_t>(1, (std::int64_t(height) + cell - 1) / cell));
				buckets.assign(std::size_t(columns) * std::size_t(rows), {});
				indexed = 0;
				live.clear();
			}
			while (indexed < placed.size()) Index(indexed);
			if (live.size() != corners.size()) {
				live.resize(corners.size());
				for (std::size_t i = 0; i < corners.size(); ++i) live[i] = !Covered(corners[i]);
			}
		}

		std::int32_t Column(std::int64_t x) const { return std::int32_t(std::clamp<std::int64_t>(x / cell, 0, columns - 1)); }
		std::int32_t Row(std::int64_t y) const { return std::int32_t(std::clamp<std::int64_t>(y / cell, 0, rows - 1)); }

		// Calls f with each placed index in the cells a w x h rectangle at (x, y) touches
		// (an empty extent counts as one unit, which is all an overlap test can reach).
		template <typename F>
		bool AnyNear(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, F&& f) const {
			const std::int32_t c0 = Column(x), c1 = Column(x + std::max<std::int64_t>(w, 1) - 1);
			const std::int32_t r0 = Row(y), r1 = Row(y + std::max<std::int64_t>(h, 1) - 1);
			for (std::int32_t r = r0; r <= r1; ++r)
				for (std::int32_t c = c0; c <= c1; ++c)
					for (const std::uint32_t i : buckets[std::size_t(r) * std::size_t(columns) + std::size_t(c)])
						if (f(placed[i])) return true;
			return false;
		}

		// Enters placed content i into its cells and retires the corners it covers.
		void Index(std::size_t i) {
			const auto& p = placed[i];
			const std::int32_t c0 = Column(p.coord.x), c1 = Column(std::int64_t(p.coord.x) + std::max(p.size.width, 1) - 1);
			const std::int32_t r0 = Row(p.coord.y), r1 = Row(std::int64_t(p.coord.y) + std::max(p.size.height, 1) - 1);
			for (std::int32_t r = r0; r <= r1; ++r)
				for (std::int32_t c = c0; c <= c1; ++c)
					buckets[std::size_t(r) * std::size_t(columns) + std::size_t(c)].push_back(std::uint32_t(i));
			if (live.size() == corners.size())
				for (std::size_t k = 0; k < corners.size(); ++k)
					if (live[k] && Inside(corners[k], p)) live[k] = 0;
			indexed = i + 1;
		}

		// Inside a rectangle of at least 1 x 1: no rectangle of at least 1 x 1 fits there.
		static bool Inside(const Coord& at, const Content<T>& p) {
			return p.size.width >= 1 && p.size.height >= 1 && at.x >= p.coord.x && at.y >= p.coord.y
				&& std::int64_t(at.x) < std::int64_t(p.coord.x) + p.size.width && std::int64_t(at.y) < std::int64_t(p.coord.y) + p.size.height;
		}
		bool Covered(const Coord& at) const {
			return AnyNear(at.x, at.y, 1, 1, [&](const Content<T>& p) { return Inside(at, p); });
		}

		std::size_t Find(const Content<T>& content) const {
			const bool solid = content.size.width >= 1 && content.size.height >= 1;
			for (std::size_t k = 0; k < corners.size(); ++k) {
				if (solid && !live[k]) continue;
				const Coord& at = corners[k];
				if (std::int64_t(at.x) + content.size.width > width || std::int64_t(at.y) + content.size.height > height) continue;
				if (!AnyNear(at.x, at.y, content.size.width, content.size.height, [&](const Content<T>& other) { return content.Intersects(at, other); }))
					return k;
			}
			return npos;
		}
	};
}
