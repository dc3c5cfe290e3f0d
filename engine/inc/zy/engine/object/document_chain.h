#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <zy/utils/memory/allocator.h>

namespace pod {
	// What one load of entity documents counts over every document it brings in: its document
	// assets, queued or not, and the documents its graphs' tags load or attach, which are made on
	// loader threads while the main thread may still count the load's queued assets.
	struct DocumentLoad {
		std::atomic<std::uint64_t> children{0};
		// The ERROR for each bound is given once per load.
		std::atomic<bool> capReported{false};
		std::atomic<bool> nestingReported{false};
		// The documents (`zy::document::fileKey`) refused as cycles so far: each is said once
		// for the load, however many branches of it meet the document again.
		std::mutex cyclesLock;
		zy::stl::vector<std::string> cyclesReported;
	};

	// The chain of documents an entity's document is loaded on, as a graph the entity asks for
	// carries it (by value, so that a loader thread never reads the entity): the documents'
	// files (`zy::document::fileKey`, the asker's first), how many document links the asker
	// lies below the load's first document, and the load they all count on.
	struct DocumentChain {
		zy::stl::vector<std::string> files;
		std::uint32_t nesting = 0;
		std::shared_ptr<DocumentLoad> load;
	};
}
