#pragma once

#include <string>

namespace zy::asset::detail {
	// A lock for one name, made on demand and dropped by its last user: work on one name (a
	// download, a first decode) is done once while others wait, and different names never wait
	// for each other.
	class NameLock {
	public:
		// Waits for the name's lock; with `wait` false, takes it only when it is free (`owns` tells).
		explicit NameLock(const std::string& name, bool wait = true);
		~NameLock();
		NameLock(const NameLock&) = delete;
		NameLock& operator=(const NameLock&) = delete;

		bool owns() const { return owned; }

		// The lock of a name and how many hold or wait for it.
		struct Entry;

	private:
		std::string name;
		Entry* entry = nullptr;
		bool owned = false;
	};
}
