#pragma once

#include <mutex>
#include <string>

#include <zy/ext/oal/audio.h>
#include <zy/utils/memory/allocator.h>

namespace zy {
	// Entity components holding several sounds. Each emitter has its own lock: the main
	// thread's object behavior updates it while emitter behaviors on workers add and play
	// sounds. Members take it themselves; a caller that holds a returned handle across
	// several calls takes it for the whole sequence with lock(). References returned stay
	// valid until the emitter next grows or shrinks.
	//
	// An emitter owns its sounds and destroys them with itself, so a copy of an emitter
	// starts empty instead of sharing (and later destroying) the same sounds.

	// Sounds in the order they were added, found by resolved file name.
	class SoundEmitter {
	public:
		using container_t = zy::stl::vector<zy::Audio>;

		SoundEmitter() = default;
		SoundEmitter(const SoundEmitter&) {}
		SoundEmitter& operator=(const SoundEmitter&) { return *this; }
		~SoundEmitter();

		bool has(const std::string& filename) const;
		zy::Audio& add();
		zy::Audio& add(const std::string& filename);
		zy::Audio& load(const std::string& filename);
		zy::Audio& stream(const std::string& filename);
		// The first sound of the file; opened (and appended) when there is none.
		zy::Audio& get(const std::string& filename);
		const zy::Audio& get(const std::string& filename) const;
		container_t& get() { return sounds; }
		const container_t& get() const { return sounds; }

		// Refills the sounds that are playing.
		void update();
		// With `all` destroys every sound; otherwise only those that are not playing.
		void cleanup(bool all = false);

		std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex); }

	private:
		container_t sounds;
		mutable std::recursive_mutex mutex;
	};

	// At most one sound per key; a missing key is opened as a file name.
	class MappedSoundEmitter {
	public:
		using container_t = zy::stl::unordered_map<std::string, zy::Audio>;

		MappedSoundEmitter() = default;
		MappedSoundEmitter(const MappedSoundEmitter&) {}
		MappedSoundEmitter& operator=(const MappedSoundEmitter&) { return *this; }
		~MappedSoundEmitter();

		bool has(const std::string& key) const;
		// The key must be present.
		const zy::Audio& get(const std::string& key) const;
		zy::Audio& get(const std::string& key);
		zy::Audio& add(const std::string& key);
		zy::Audio& load(const std::string& key);
		zy::Audio& stream(const std::string& key);
		container_t& get() { return sounds; }
		const container_t& get() const { return sounds; }

		// Updates every sound, playing or not.
		void update();
		// Stops and destroys every sound (with `all`) or those that are not playing.
		void cleanup(bool all = false);

		std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(mutex); }

	private:
		container_t sounds;
		mutable std::recursive_mutex mutex;
	};
}
