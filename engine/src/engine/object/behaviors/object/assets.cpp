#include "parts.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {
	using Metadata = zy::ObjectBehavior::Metadata;

	bool loading(const zy::Entity& child) {
		if (!child.wasInitialized() || !child.hasComponent<Metadata>()) return false;
		const auto& assets = child.getComponent<Metadata>().assets;
		return assets.parsed < assets.total;
	}
}

// Counted from what is really under way rather than from the document's asset list, whose
// entries need not each become one request (categories, skipped types, failed loads): every
// request queued on the entity and every document child comes back as exactly one
// "asset:Parsed" call. Children that finished before this entity initialized already left
// their report in its queue; those still loading will send theirs.
void zy::objectBehavior::countAssets(zy::Entity& entity) {
	auto& metadata = entity.getComponent<Metadata>();
	std::uint64_t expected = 0;
	{
		std::lock_guard lock(metadata.queueLock.mutex);
		for (const auto& entry : metadata.queue)
			if (entry.name == "asset:QueueLoad.%UID%" || entry.name == "asset:Load.%UID%" || entry.name == "asset:Parsed.%UID%") ++expected;
	}
	for (const zy::Entity* child : entity.getChildren())
		if (child && loading(*child)) ++expected;

	metadata.assets.parsed = 0;
	metadata.assets.total = expected;
	if (expected == 0) reportToParent(entity);
}

void zy::objectBehavior::reportToParent(zy::Entity& entity, zy::asset::Payload payload) {
	payload.uid = entity.getUid();
	payload.entity = &entity;
	// The report is about this entity, not about the last asset it counted.
	payload.failed = false;
	zy::Entity& parent = entity.getParent();
	// A parent without a uid yet has no handler to call: the report waits in its queue for it.
	if (&parent != &zy::Entity::null && !parent.isValid()) {
		parent.queueHook("asset:Parsed.%UID%", payload, 0.0f);
		return;
	}
	parent.lazyCallHook("asset:Parsed.%UID%", payload);
}
