/*
 * Two owners of sounds: SoundEmitter keeps a sequence in which a filename may appear more than
 * once, MappedSoundEmitter one sound per key, with the key also used as the filename. Methods
 * reach the sounds under lock(); the destructors do not, so no other thread may still be using an
 * emitter that is being destroyed. References handed out outlive the guard and end when cleanup
 * erases the entry.
 */
#include <zy/ext/oal/emitter.h>

zy::SoundEmitter::~SoundEmitter() {
	for (auto& sound : sounds) sound.destroy();
}

bool zy::SoundEmitter::has(const std::string& filename) const {
	const auto guard = lock();
	for (const auto& sound : sounds)
		if (sound.getFilename() == filename) return true;
	return false;
}

zy::Audio& zy::SoundEmitter::add() {
	const auto guard = lock();
	return sounds.emplace_back();
}

zy::Audio& zy::SoundEmitter::add(const std::string& filename) {
	const auto guard = lock();
	// Appends without looking for the filename, as load and stream do; only get searches first.
	auto& sound = sounds.emplace_back();
	sound.open(filename);
	return sound;
}

zy::Audio& zy::SoundEmitter::load(const std::string& filename) {
	const auto guard = lock();
	auto& sound = sounds.emplace_back();
	sound.load(filename);
	return sound;
}

zy::Audio& zy::SoundEmitter::stream(const std::string& filename) {
	const auto guard = lock();
	auto& sound = sounds.emplace_back();
	sound.stream(filename);
	return sound;
}

zy::Audio& zy::SoundEmitter::get(const std::string& filename) {
	const auto guard = lock();
	for (auto& sound : sounds)
		if (sound.getFilename() == filename) return sound;
	// Called with the guard still held, so lock() must let the same thread take it again.
	return add(filename);
}

const zy::Audio& zy::SoundEmitter::get(const std::string& filename) const {
	const auto guard = lock();
	for (const auto& sound : sounds)
		if (sound.getFilename() == filename) return sound;
	return zy::audio::null;
}

void zy::SoundEmitter::update() {
	const auto guard = lock();
	// playing() also holds for a stream that ran dry while its clock runs, so such a stream still
	// gets its update.
	for (auto& sound : sounds)
		if (sound.playing()) sound.update();
}

void zy::SoundEmitter::cleanup(bool all) {
	const auto guard = lock();
	for (auto it = sounds.begin(); it != sounds.end();) {
		if (all || !it->playing()) {
			// The sound is released before its entry goes; erase then gives the next valid
			// position.
			it->destroy();
			it = sounds.erase(it);
		} else {
			++it;
		}
	}
}

zy::MappedSoundEmitter::~MappedSoundEmitter() {
	for (auto& [key, sound] : sounds) {
		sound.stop();
		sound.destroy();
	}
}

bool zy::MappedSoundEmitter::has(const std::string& key) const {
	const auto guard = lock();
	return sounds.count(key) > 0;
}

const zy::Audio& zy::MappedSoundEmitter::get(const std::string& key) const {
	const auto guard = lock();
	const auto found = sounds.find(key);
	// A caller error (callers ask has() first); the empty handle keeps it harmless.
	return found == sounds.end() ? zy::audio::null : found->second;
}

zy::Audio& zy::MappedSoundEmitter::get(const std::string& key) {
	const auto guard = lock();
	const auto found = sounds.find(key);
	if (found != sounds.end()) return found->second;
	// operator[] adds an empty handle, which then opens the file named by the key.
	auto& sound = sounds[key];
	sound.open(key);
	return sound;
}

zy::Audio& zy::MappedSoundEmitter::add(const std::string& key) { return get(key); }

zy::Audio& zy::MappedSoundEmitter::load(const std::string& key) {
	const auto guard = lock();
	const auto found = sounds.find(key);
	// A key already present wins, however it was opened: load may return a streamed sound, and
	// stream a loaded one.
	if (found != sounds.end()) return found->second;
	auto& sound = sounds[key];
	sound.load(key);
	return sound;
}

zy::Audio& zy::MappedSoundEmitter::stream(const std::string& key) {
	const auto guard = lock();
	const auto found = sounds.find(key);
	if (found != sounds.end()) return found->second;
	auto& sound = sounds[key];
	sound.stream(key);
	return sound;
}

void zy::MappedSoundEmitter::update() {
	const auto guard = lock();
	// Unlike SoundEmitter, this updates sounds that are not playing too.
	for (auto& [key, sound] : sounds) sound.update();
}

void zy::MappedSoundEmitter::cleanup(bool all) {
	const auto guard = lock();
	for (auto it = sounds.begin(); it != sounds.end();) {
		// Taken first, because erasing the entry invalidates its iterator.
		const auto next = std::next(it);
		if (all || !it->second.playing()) {
			it->second.stop();
			it->second.destroy();
			sounds.erase(it);
		}
		it = next;
	}
}
