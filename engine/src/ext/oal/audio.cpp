/*
 * A handle to one sound: calls go to the OpenAL source in its metadata, and a handle without
 * metadata ignores setters and answers 0, false or an empty name. The open, load and stream calls
 * replace the sound held, and destroy gives its record back. Playing time is kept beside the
 * source, as a timer for the current run plus the seconds added from earlier ones.
 */
#include <zy/ext/oal/audio.h>

#include <AL/al.h>

#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>

// The shared empty handle that the emitters' const lookups return when nothing matches.
const zy::Audio zy::audio::null{};

namespace {
	float secondsOf(const zy::Timer<long long>& timer) {
		return static_cast<float>(zy::Time<long long>{timer.end.value - timer.begin.value, timer.end.unit}.seconds());
	}
}

// Index 0 marks a sound that got no source: it has a record but stays silent.
bool zy::Audio::initialized() const { return metadata && metadata->al.source.getIndex() != 0; }

// A stream that ran dry between two slow frames is still under way, unless its caller stopped
// it (which stops the clock): holders that update only playing sounds restart it that way.
bool zy::Audio::playing() const {
	if (!metadata) return false;
	return metadata->al.source.playing() || (metadata->timer.running() && ext::al::starved(*metadata));
}

void zy::Audio::openWith(zy::audio::Metadata* (*opener)(const std::string&), const std::string& filename) {
	// Returning before destroy() means a refused open leaves the sound already held as it was.
	if (zy::audio::muted || !ext::al::initialized()) return;
	destroy();
	metadata = opener(filename);
}

void zy::Audio::open(const std::string& filename) { open(filename, zy::audio::streamsByDefault); }

void zy::Audio::open(const std::string& filename, bool streamed) { openWith(streamed ? &ext::al::stream : &ext::al::load, filename); }

void zy::Audio::load(const std::string& filename) { openWith(&ext::al::load, filename); }

void zy::Audio::stream(const std::string& filename) { openWith(&ext::al::stream, filename); }

void zy::Audio::update() {
	if (metadata) ext::al::update(*metadata);
}

void zy::Audio::destroy() {
	if (!metadata) return;
	ext::al::close(metadata);
	// close has released the record, so the pointer must go; a second destroy() then does nothing.
	metadata = nullptr;
}

void zy::Audio::play() {
	if (!metadata) return;
	// Calling play() on a sound that is already playing leaves its clock alone.
	if (!metadata->al.source.playing()) {
		auto& timer = metadata->timer;
		// A sound that ended by itself did not pass through stop(), so its timer still runs and is
		// brought up to date before its span is added.
		if (timer.running()) timer.update();
		metadata->elapsed += secondsOf(timer);
		timer.start();
	}
	metadata->al.source.play();
}

void zy::Audio::stop() {
	if (!metadata) return;
	metadata->al.source.stop();
	metadata->timer.stop();
}

void zy::Audio::loop(bool enabled) {
	if (!metadata) return;
	// Kept in the settings too: a silent sound's source drops the call below, and loops() reads
	// this flag.
	metadata->settings.loop = enabled;
	metadata->al.source.set(AL_LOOPING, enabled ? 1 : 0);
}

bool zy::Audio::loops() const { return metadata && metadata->settings.loop; }

float zy::Audio::getTime() const {
	if (!metadata) return 0;
	metadata->timer.update();
	return metadata->elapsed + secondsOf(metadata->timer);
}

void zy::Audio::setTime(float seconds) { setFloat(AL_SEC_OFFSET, seconds); }

void zy::Audio::setPosition(const pod::Vector<float, 3>& position) {
	if (metadata) metadata->al.source.set(AL_POSITION, position.x, position.y, position.z);
}

void zy::Audio::setOrientation(const pod::Vector<float, 4>&) {}

float zy::Audio::getFloat(int property) const {
	// Stays 0 without metadata or without a source, because Source::get then leaves it untouched.
	float value = 0;
	if (metadata) metadata->al.source.get(property, value);
	return value;
}

void zy::Audio::setFloat(int property, float value) {
	if (metadata) metadata->al.source.set(property, value);
}

float zy::Audio::getPitch() const { return getFloat(AL_PITCH); }
void zy::Audio::setPitch(float value) { setFloat(AL_PITCH, value); }
float zy::Audio::getGain() const { return getFloat(AL_GAIN); }
void zy::Audio::setGain(float value) { setFloat(AL_GAIN, value); }
float zy::Audio::getRolloffFactor() const { return getFloat(AL_ROLLOFF_FACTOR); }
void zy::Audio::setRolloffFactor(float value) { setFloat(AL_ROLLOFF_FACTOR, value); }
float zy::Audio::getMaxDistance() const { return getFloat(AL_MAX_DISTANCE); }
void zy::Audio::setMaxDistance(float value) { setFloat(AL_MAX_DISTANCE, value); }
// Volume and gain are one property, so setting either changes both.
float zy::Audio::getVolume() const { return getFloat(AL_GAIN); }
void zy::Audio::setVolume(float value) { setFloat(AL_GAIN, value); }

const std::string& zy::Audio::getFilename() const {
	// A reference is returned, so the empty name has to outlive the call.
	static const std::string empty;
	return metadata ? metadata->filename : empty;
}

float zy::Audio::getDuration() const { return metadata ? metadata->info.duration : 0; }
