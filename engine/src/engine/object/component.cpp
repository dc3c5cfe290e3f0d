#include <zy/engine/object/component.h>

namespace {
	// Runs the value's destructor and returns its block to the pool that holds it, whichever
	// pool made it: the store's own, the userdata pool for boxes moved in from the asset map.
	void release(pod::PointeredUserdata& box) {
		zy::pointeredUserdata::destroy(zy::component::memoryPool, box);
	}
}

zy::Component::~Component() {
	destroyComponents();
}

bool zy::Component::find(std::uint64_t key, pod::PointeredUserdata& box) const {
	std::shared_lock lock(m_mutex);
	if (m_container.empty()) return false;
	auto it = m_container.find(key);
	if (it == m_container.end()) return false;
	box = it->second.userdata;
	return true;
}

pod::PointeredUserdata zy::Component::insert(std::uint64_t key, const pod::PointeredUserdata& box, bool& taken) {
	std::unique_lock lock(m_mutex);
	auto [it, added] = m_container.try_emplace(key);
	taken = added;
	if (added) {
		it->second.type = key;
		it->second.userdata = box;
	}
	return it->second.userdata;
}

pod::PointeredUserdata zy::Component::addComponent(const pod::PointeredUserdata& box) {
	pod::PointeredUserdata copy = zy::pointeredUserdata::copy(box);
	pod::PointeredUserdata previous;
	{
		std::unique_lock lock(m_mutex);
		pod::Component& entry = m_container[box.type];
		entry.type = box.type;
		previous = entry.userdata;
		entry.userdata = copy;
	}
	// Released outside the lock: the old value's destructor may look at the store.
	release(previous);
	return copy;
}

pod::PointeredUserdata zy::Component::moveComponent(pod::PointeredUserdata& box) {
	std::unique_lock lock(m_mutex);
	pod::Component& entry = m_container[box.type];
	std::swap(entry.userdata, box);
	return entry.userdata;
}

void zy::Component::destroyComponents() {
	// Taken out first, so destructors that reach back into the store find it empty and valid.
	for (;;) {
		container_t doomed;
		{
			std::unique_lock lock(m_mutex);
			if (m_container.empty()) return;
			doomed.swap(m_container);
		}
		for (auto& [key, component] : doomed) release(component.userdata);
	}
}

template <>
zy::Serializer zy::Serializer::toBase64<pod::Component>(const pod::Component&) {
	return {};
}
