#include <zy/utils/userdata/operations.h>
#include <zy/utils/io/log.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {
	// Plain heap, never freed: boxes may still be destroyed while the process exits.
	struct Registry {
		std::shared_mutex mutex;
		std::unordered_map<zy::TypeKey, pod::TypeOperations> operations;
	};
	Registry& registry() {
		static Registry* instance = new Registry;
		return *instance;
	}

	// The operations that apply to a value of `length` bytes under `key`; raw bytes have none.
	const pod::TypeOperations* applicable(zy::TypeKey key, std::uint64_t length) {
		if (key == zy::typeKey<void>()) return nullptr;
		const pod::TypeOperations* operations = zy::typeOperations::find(key);
		return operations && operations->size == length ? operations : nullptr;
	}
}

void zy::typeOperations::add(const pod::TypeOperations& operations) {
	auto& r = registry();
	std::string clash;
	{
		std::unique_lock lock(r.mutex);
		auto [it, inserted] = r.operations.try_emplace(operations.key, operations);
		if (!inserted && (it->second.name != operations.name || it->second.size != operations.size))
			clash = fmt::format("Type key {:#x} of {} is already taken by {}", operations.key, operations.name, it->second.name);
	}
	if (!clash.empty()) ZY_LOG_ERROR("{}", clash);
}

const pod::TypeOperations* zy::typeOperations::find(zy::TypeKey key) {
	auto& r = registry();
	std::shared_lock lock(r.mutex);
	auto it = r.operations.find(key);
	// Entries are never removed or changed, and unordered_map nodes stay put, so the pointer outlives the lock.
	return it == r.operations.end() ? nullptr : &it->second;
}

bool zy::typeOperations::copy(zy::TypeKey key, std::uint64_t length, void* to, const void* from) {
	const pod::TypeOperations* operations = applicable(key, length);
	if (!operations) {
		std::memcpy(to, from, length);
		return true;
	}
	if (!operations->copy) return false;
	operations->copy(to, from);
	return true;
}

void zy::typeOperations::destroy(zy::TypeKey key, std::uint64_t length, void* object) {
	if (const pod::TypeOperations* operations = applicable(key, length)) operations->destroy(object);
}
