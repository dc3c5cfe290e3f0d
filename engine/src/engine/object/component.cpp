#include <zy/engine/object/component.h>

namespace {
	// Runs the value's destructor and returns its block to whichever pool holds it: the component
	// pool for values the store made, the pool a moved-in block came from otherwise.
	void release(pod::PointeredUserdata& box) {
		// Blocks moved in from the asset map come from the userdata pool; the rest are the
		// store's own (or the global pool's, or the heap's, which the release tells apart itself).
		pod::MemoryPool& pool = zy::memoryPool::contains(zy::userdata::memoryPool, box.data)
			? static_cast<pod::MemoryPool&>(zy::userdata::memoryPool) : static_cast<pod::MemoryPool&>(zy::component::memoryPool);
		zy::pointeredUserdata::destroy(pool, box);
	}
}

zy::Component::~Component() {
	destroyComponents();
}

pod::PointeredUserdata zy::Component::addComponent(const pod::PointeredUserdata& box) {
	pod::PointeredUserdata copy = zy::pointeredUserdata::copy(box);
	pod::Component& entry = m_container[box.type];
	entry.type = box.type;
	// Swapped out before the old value goes: its destructor may look at the store.
	pod::PointeredUserdata previous = entry.userdata;
	entry.userdata = copy;
	release(previous);
	return copy;
}

pod::PointeredUserdata zy::Component::moveComponent(pod::PointeredUserdata& box) {
	pod::Component& entry = m_container[box.type];
	std::swap(entry.userdata, box);
	return entry.userdata;
}

void zy::Component::destroyComponents() {
	// Taken out first, so destructors that reach back into the store find it empty and valid.
	while (!m_container.empty()) {
		container_t doomed;
		doomed.swap(m_container);
		for (auto& [key, component] : doomed) release(component.userdata);
	}
}
