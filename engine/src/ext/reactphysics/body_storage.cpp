#include "bullet.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZY_BODY_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZY_BODY_POISONING 1
#endif
#endif

#if ZY_BODY_POISONING
#include <sanitizer/asan_interface.h>
// Free slots stay poisoned, so a body used after its release is still caught.
#define ZY_POISON_SLOT(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define ZY_UNPOISON_SLOT(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define ZY_POISON_SLOT(at, size) ((void)(at), (void)(size))
#define ZY_UNPOISON_SLOT(at, size) ((void)(at), (void)(size))
#endif

namespace {
	using reactphysics3d::RigidBody;

	// Bodies come from blocks of slots rather than one heap piece each: the library's step walks
	// every body several times, and bodies made one after another then sit side by side instead
	// of between the entities, components and shapes made with them.
	class BodyStorage {
	public:
		void* take() {
			std::lock_guard lock(m_mutex);
			if (m_free.empty()) grow();
			void* slot = m_free.back();
			m_free.pop_back();
			ZY_UNPOISON_SLOT(slot, slotSize);
			return slot;
		}

		void give(void* slot) {
			std::lock_guard lock(m_mutex);
			ZY_POISON_SLOT(slot, slotSize);
			m_free.push_back(slot);
		}

	private:
		static constexpr std::size_t slotsPerBlock = 256;
		static constexpr std::size_t slotSize = (sizeof(RigidBody) + alignof(RigidBody) - 1) / alignof(RigidBody) * alignof(RigidBody);

		void grow() {
			void* block = std::aligned_alloc(64, slotSize * slotsPerBlock);
			if (!block) throw std::bad_alloc();
			// Taken from the back: the first slots of a block go first.
			ZY_POISON_SLOT(block, slotSize * slotsPerBlock);
			for (std::size_t i = slotsPerBlock; i-- > 0;) m_free.push_back(static_cast<char*>(block) + i * slotSize);
		}

		std::mutex m_mutex;
		std::vector<void*> m_free;
	};

	// Never torn down: worlds still holding bodies are freed while the process exits.
	BodyStorage& bodyStorage() {
		static BodyStorage* instance = new BodyStorage;
		return *instance;
	}
}

void* reactphysics3d::RigidBody::operator new(std::size_t size) {
	static_assert(alignof(RigidBody) <= 64);
	if (size > sizeof(RigidBody)) throw std::bad_alloc();
	return bodyStorage().take();
}

void reactphysics3d::RigidBody::operator delete(void* pointer) {
	if (pointer) bodyStorage().give(pointer);
}
