// Decoding a 60-second stereo Ogg Vorbis file: the engine decoding it whole into one OpenAL
// buffer and streaming it through its own file callbacks into queued buffers, beside a
// plain libvorbisfile ov_read loop over the same file. Runs on OpenAL Soft's null output.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <vorbis/vorbisfile.h>

#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/ext/oal/vorbis.h>
#include <zy/utils/io/path.h>

#include "support/ogg_tone.h"

namespace {
	// The data root with the generated file, made once.
	const std::string& soundFile() {
		static const std::string path = [] {
			const auto folder = std::filesystem::temp_directory_path() / "zy-bench-audio";
			std::filesystem::create_directories(folder / "audio");
			const auto file = folder / "audio" / "minute.ogg";
			if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << test::oggTone(2, 44100, 60.0, 440.0);
			zy::io::root = folder.string() + "/";
			return file.string();
		}();
		return path;
	}

	void withDevice(benchmark::State& state, void (*body)(benchmark::State&)) {
		setenv("ALSOFT_DRIVERS", "null", 0);
		soundFile();
		ext::al::initialize();
		if (!ext::al::initialized()) return state.SkipWithError("no audio device");
		body(state);
		ext::al::destroy();
	}

	void engineWhole(benchmark::State& state) {
		withDevice(state, [](benchmark::State& s) {
			for (auto _ : s) {
				zy::audio::Metadata* record = ext::al::load("/minute.ogg");
				benchmark::DoNotOptimize(record->info.duration);
				ext::al::close(record);
			}
		});
	}

	void engineStreamed(benchmark::State& state) {
		withDevice(state, [](benchmark::State& s) {
			// Enough queued buffers for the whole minute: the first fill decodes all of it.
			const auto bufferSize = zy::audio::bufferSize;
			zy::audio::bufferSize = 65536;
			for (auto _ : s) {
				zy::audio::Metadata* record = ext::al::create("/minute.ogg", true, 255);
				ext::vorbis::stream(*record);
				benchmark::DoNotOptimize(record->decoder.position);
				ext::al::close(record);
			}
			zy::audio::bufferSize = bufferSize;
		});
	}

	void plainReadLoop(benchmark::State& state) {
		const std::string path = soundFile();
		std::vector<char> scratch(16384);
		for (auto _ : state) {
			OggVorbis_File file;
			if (ov_fopen(path.c_str(), &file) < 0) return state.SkipWithError("cannot open");
			int bitstream = 0;
			long total = 0;
			for (long read; (read = ov_read(&file, scratch.data(), static_cast<int>(scratch.size()), 0, 2, 1, &bitstream)) > 0;) total += read;
			benchmark::DoNotOptimize(total);
			ov_clear(&file);
		}
	}
}

BENCHMARK(plainReadLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(engineWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(engineStreamed)->Unit(benchmark::kMillisecond);
