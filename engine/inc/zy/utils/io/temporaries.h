#pragma once

#include <cstdint>
#include <string>

// The temporary files of whole-file writes (zy::io::replaceFile): named, and taken away when the
// run that wrote one was killed before renaming it.
namespace zy::io {
	// How long a temporary whose writer has ended is left before it is taken: another run sharing
	// the data root from another process-number space may be writing it under a number that means
	// nothing here, and no write of the engine's leaves its temporary untouched that long.
	inline constexpr std::int64_t staleTemporarySeconds = 600;

	// "<path>.zy-partial-<pid>-<n>": a mark of the engine's own, so that no file a user made and
	// named is ever taken for a temporary.
	std::string temporaryName(const std::string& path, std::uint64_t counter);

	// Removes, in the folder itself (not below it), the temporaries whose writer has ended (no
	// process of its number runs) and that are older than staleTemporarySeconds. No symbolic link
	// is followed: not at the folder, nor at any folder between it and the data root (a folder
	// outside the root: at the folder itself), nor among its entries. Returns how many were removed.
	std::uint64_t removeStaleTemporaries(const std::string& folder);

	// removeStaleTemporaries on a folder the first time a run writes into it: each writer's
	// temporaries lie beside its files, so the folders swept are those written to.
	void sweepTemporariesOnce(const std::string& folder);
}
