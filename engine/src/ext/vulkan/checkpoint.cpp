/*
 * Records checkpoints as a heap-allocated chain, each linked to the one before it, so the newest
 * one stands for the whole trail when it is freed or printed.
 */
#include <zy/ext/vulkan/checkpoint.h>

#include <vector>

#include <fmt/format.h>

namespace {
	const char* checkpointTypeName(pod::Checkpoint::Type type) {
		switch (type) {
			case pod::Checkpoint::GENERIC: return "GENERIC";
			case pod::Checkpoint::BEGIN: return "BEGIN";
			case pod::Checkpoint::END: return "END";
		}
		return "";
	}
}

pod::Checkpoint* zy::checkpoint::allocate(pod::Checkpoint::Type type, const std::string& name, const std::string& info, pod::Checkpoint* previous) {
	return new pod::Checkpoint{type, name, info, previous};
}

pod::Checkpoint* zy::checkpoint::allocate(const pod::Checkpoint& checkpoint) {
	// The copy keeps the same previous link, so both share one older trail, and only one of them
	// may be passed to deallocate.
	return new pod::Checkpoint(checkpoint);
}

void zy::checkpoint::deallocate(pod::Checkpoint* checkpoint) {
	// Iteratively: a long recording must not turn into a deep recursion.
	std::vector<pod::Checkpoint*> trail;
	for (auto* at = checkpoint; at; at = at->previous) trail.push_back(at);
	for (auto it = trail.rbegin(); it != trail.rend(); ++it) delete *it;
}

void zy::checkpoint::deallocate(pod::Checkpoint& checkpoint) { deallocate(&checkpoint); }

// Walks from newest to oldest, then joins the lines in reverse: a BEGIN followed by an END prints
// the BEGIN line first. Null gives an empty string.
std::string zy::checkpoint::traverse(pod::Checkpoint* checkpoint) {
	std::vector<std::string> lines;
	for (auto* at = checkpoint; at; at = at->previous) lines.push_back(fmt::format("[{}] [{}]: {}", checkpointTypeName(at->type), at->info, at->name));
	std::string text;
	for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
		if (it != lines.rbegin()) text += '\n';
		text += *it;
	}
	return text;
}

std::string zy::checkpoint::traverse(pod::Checkpoint& checkpoint) { return traverse(&checkpoint); }
