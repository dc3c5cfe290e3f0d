// One log line with the output log open, each line written through to its file as it is logged
// (LogLineWrittenThrough), beside the same line with the file fed the way it was before lines
// were written through (LogLineKeptBack): the line copied into a 64 KiB buffer that goes to the
// file when it fills; the buffer's once-a-frame flush is left out, in the peer's favour. Both
// print to standard output, which is sent to /dev/null meanwhile, so that no terminal is timed.
// The history and the console list grow by one entry per line in both.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zy/utils/io/console.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/transcript.h>

namespace {
	// Standard output into /dev/null, and a fresh folder for the file, while it lives.
	class Quiet {
	public:
		Quiet() {
			std::fflush(stdout);
			saved = ::dup(STDOUT_FILENO);
			const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
			::dup2(null, STDOUT_FILENO);
			::close(null);
			std::string pattern = (std::filesystem::temp_directory_path() / "zy-bench-log-XXXXXX").string();
			folder = ::mkdtemp(pattern.data()) ? pattern : ".";
		}
		~Quiet() {
			std::fflush(stdout);
			::dup2(saved, STDOUT_FILENO);
			::close(saved);
			std::error_code ec;
			std::filesystem::remove_all(folder, ec);
			// Each run adds its lines to the console list; the next run starts without them.
			zy::console::clear();
		}
		Quiet(const Quiet&) = delete;
		Quiet& operator=(const Quiet&) = delete;

		std::string file() const { return folder + "/output.txt"; }

	private:
		int saved = -1;
		std::string folder;
	};

	void BM_LogLineWrittenThrough(benchmark::State& state) {
		const Quiet quiet;
		if (zy::io::transcript::open(quiet.file(), "\n") != zy::io::transcript::Opened::yes) {
			state.SkipWithError("cannot open the output log");
			return;
		}
		std::int64_t frame = 0;
		for (auto _ : state) ZY_LOG_DEBUG("System: {:.3f} ms/frame | Frames: {}", 16.7, ++frame);
		zy::io::transcript::close("");
	}

	void BM_LogLineKeptBack(benchmark::State& state) {
		const Quiet quiet;
		const int fd = ::open(quiet.file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0) {
			state.SkipWithError("cannot open the file");
			return;
		}
		std::vector<char> buffer(64 * 1024);
		std::size_t used = 0;
		const auto drain = [&] {
			if (used && ::write(fd, buffer.data(), used) < 0) state.SkipWithError("write failed");
			used = 0;
		};
		std::int64_t frame = 0;
		for (auto _ : state) {
			const std::string line = ZY_LOG_DEBUG("System: {:.3f} ms/frame | Frames: {}", 16.7, ++frame);
			if (used + line.size() + 1 > buffer.size()) drain();
			std::memcpy(buffer.data() + used, line.data(), line.size());
			buffer[used + line.size()] = '\n';
			used += line.size() + 1;
		}
		drain();
		::close(fd);
	}

	// A fixed count: the history keeps every line for the rest of the process.
	BENCHMARK(BM_LogLineWrittenThrough)->Iterations(50000);
	BENCHMARK(BM_LogLineKeptBack)->Iterations(50000);
}
