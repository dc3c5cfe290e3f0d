// Packing glyph-sized tiles into one square power-of-two atlas: the atlas's corner
// packer beside the skyline packer of stb_rect_pack, on the same tiles and with the
// same square search (start at the power of two of sqrt(total area), never below the
// largest side, double until everything fits). Counters: the resulting side and the
// share of the square the tiles cover.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <stb_rect_pack.h>

#include <zy/utils/mesh/atlas.h>

namespace {
	constexpr std::uint32_t largestSide = 16384;

	struct Tile {
		int width, height;
	};

	// Deterministic glyph bitmaps: 4 to 24 pixels wide, 6 to 32 tall.
	std::vector<Tile> glyphs(std::size_t count) {
		std::vector<Tile> tiles;
		std::uint64_t state = 2024;
		auto next = [&](int low, int high) {
			state = state * 6364136223846793005ull + 1442695040888963407ull;
			return low + int((state >> 33) % std::uint64_t(high - low + 1));
		};
		for (std::size_t i = 0; i < count; ++i) tiles.push_back({next(4, 24), next(6, 32)});
		return tiles;
	}

	double coverage(const std::vector<Tile>& tiles, std::uint32_t side) {
		double area = 0;
		for (const auto& t : tiles) area += double(t.width) * t.height;
		return side ? area / (double(side) * side) : 0;
	}

	void engineCornerPacker(benchmark::State& state) {
		const auto tiles = glyphs(std::size_t(state.range(0)));
		BinPack2D::ContentAccumulator<std::uint32_t> contents;
		for (std::uint32_t i = 0; i < tiles.size(); ++i) contents.Add(i, tiles[i].width, tiles[i].height);
		std::uint32_t side = 0;
		for (auto _ : state) {
			auto packing = zy::atlas::pack(contents, 1.0f, largestSide);
			if (!packing.remainder.contents.empty()) state.SkipWithError("tiles left over");
			side = packing.side;
			benchmark::DoNotOptimize(packing.placed.contents.data());
		}
		state.counters["side"] = side;
		state.counters["coverage"] = coverage(tiles, side);
	}

	void stbSkylinePacker(benchmark::State& state) {
		const auto tiles = glyphs(std::size_t(state.range(0)));
		std::uint64_t area = 0, largest = 1;
		for (const auto& t : tiles) {
			area += std::uint64_t(t.width) * t.height;
			largest = std::max({largest, std::uint64_t(t.width), std::uint64_t(t.height)});
		}
		std::vector<stbrp_rect> rects(tiles.size());
		std::vector<stbrp_node> nodes;
		std::uint32_t side = 0;
		for (auto _ : state) {
			std::uint64_t s = std::max(zy::atlas::powerOfTwo(std::uint64_t(std::sqrt(double(area)))), zy::atlas::powerOfTwo(largest));
			while (true) {
				for (std::size_t i = 0; i < tiles.size(); ++i) rects[i] = {int(i), tiles[i].width, tiles[i].height, 0, 0, 0};
				nodes.resize(s);
				stbrp_context context;
				stbrp_init_target(&context, int(s), int(s), nodes.data(), int(nodes.size()));
				if (stbrp_pack_rects(&context, rects.data(), int(rects.size())) || s >= largestSide) break;
				s *= 2;
			}
			side = std::uint32_t(s);
			benchmark::DoNotOptimize(rects.data());
		}
		state.counters["side"] = side;
		state.counters["coverage"] = coverage(tiles, side);
	}
}

BENCHMARK(engineCornerPacker)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(stbSkylinePacker)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
