#include <ext/main/output_log.h>

#include <string>

#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/transcript.h>

namespace {
	// Runs of one root at once, past which a run keeps its log in the terminal only.
	constexpr int mostRuns = 16;

	// The data root whose log was opened, or tried: the run's log, written or not, until it is
	// closed. A log of another root (a test's earlier one) is not this run's.
	std::string triedRoot;

	std::string logName(int run) {
		return zy::io::inRoot(run == 1 ? std::string("logs/output.txt") : "logs/output-" + std::to_string(run) + ".txt");
	}
}

void ext::outputLog::open() {
	namespace transcript = zy::io::transcript;
	if (triedRoot == zy::io::root) return;
	triedRoot = zy::io::root;
	const std::string first = logName(1);
	// A root made by hand may lack the folder: it is made inside the root (a folder there that
	// is a link out of it is refused where the file is opened).
	if (!zy::io::exists(zy::io::directory(first)) && !zy::io::makeFolders(first)) {
		ZY_LOG_WARNING("Cannot open the output log {}; the run's log will not be written there", first);
		return;
	}
	for (int run = 1; run <= mostRuns; ++run) {
		const std::string name = logName(run);
		switch (transcript::open(name, "\n")) {
			case transcript::Opened::yes:
				if (run > 1) ZY_LOG_WARNING("Another run of this data root is writing the output log {}; this run's log is {}", first, name);
				return;
			case transcript::Opened::failed:
				ZY_LOG_WARNING("Cannot open the output log {}; the run's log will not be written there", name);
				return;
			case transcript::Opened::taken: break;
		}
	}
	ZY_LOG_WARNING("Other runs of this data root are writing the output logs {} to {}; this run's log will not be written there", first,
		logName(mostRuns));
}

void ext::outputLog::close(const std::string& trailer) {
	triedRoot.clear();
	if (!zy::io::transcript::isOpen()) return;
	zy::io::transcript::close(trailer);
}
