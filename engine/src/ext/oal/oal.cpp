#include <zy/ext/oal/oal.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>

#include <atomic>
#include <cmath>

#include <zy/ext/oal/settings.h>
#include <zy/utils/io/said.h>

namespace {
	// Opened by initialize, released by destroy; null while there is no audio device.
	ALCdevice* device = nullptr;
	ALCcontext* context = nullptr;

	// The listener's last place that OpenAL took, and whether a place it would refuse (not
	// finite: a player's body gone wrong) has been reported since. Main thread only.
	struct ListenerPlace {
		pod::Vector3f position{0, 0, 0};
		pod::Vector3f forward{0, 0, 1};
		pod::Vector3f up{0, 1, 0};
		bool warned = false;
	};
	ListenerPlace& listenerPlace() {
		static ListenerPlace place;
		return place;
	}

	bool finiteVector(const pod::Vector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}

int ext::al::detail::pendingError() { return alGetError(); }

void ext::al::initialize() {
	if (device) return;
	const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
	device = alcOpenDevice(name);
	if (!device) {
		// A game must still start on a machine without sound: everything audible is skipped. Such
		// a machine is no fault, so it is said once, as a warning, however often sound is tried.
		zy::audio::muted = true;
		static zy::io::SaidOnce said;
		if (said.first("")) ZY_LOG_WARNING("No audio device could be opened ({}); running without sound", name ? name : "default device");
		return;
	}
	context = alcCreateContext(device, nullptr);
	if (!context || !alcMakeContextCurrent(context)) {
		zy::audio::muted = true;
		ZY_LOG_ERROR("No audio context could be made on {}; running without sound", name ? name : "the default device");
		if (context) alcDestroyContext(context);
		alcCloseDevice(device);
		context = nullptr;
		device = nullptr;
		return;
	}
	// ALUT only for its helpers: the context above stays the one sounds live in.
	if (!alutInitWithoutContext(nullptr, nullptr)) {
		zy::audio::muted = true;
		ZY_LOG_ERROR("AL error: {}", alutGetErrorString(alutGetError()));
		alcMakeContextCurrent(nullptr);
		alcDestroyContext(context);
		alcCloseDevice(device);
		context = nullptr;
		device = nullptr;
	}
}

void ext::al::destroy() {
	if (!device) return;
	context = alcGetCurrentContext();
	alcMakeContextCurrent(nullptr);
	if (context) alcDestroyContext(context);
	alcCloseDevice(device);
	alutExit();
	context = nullptr;
	device = nullptr;
}

bool ext::al::initialized() { return device != nullptr; }

std::string ext::al::getError(int code) {
	if (code == 0) code = alGetError();
	switch (code) {
		case AL_NO_ERROR: return "AL_NO_ERROR";
		case AL_INVALID_NAME: return "AL_INVALID_NAME";
		case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
		case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
		case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
		case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
		default: return "AL_UNKNOWN(" + std::to_string(code) + ")";
	}
}

void ext::al::listener(const pod::Transform<float>& transform) {
	auto& place = listenerPlace();
	if (finiteVector(transform.position) && finiteVector(transform.forward) && finiteVector(transform.up)) {
		place.position = transform.position;
		place.forward = transform.forward;
		place.up = transform.up;
		place.warned = false;
	} else if (!place.warned) {
		place.warned = true;
		ZY_LOG_WARNING("The listener's place is not finite ({}); it stays at {} until it is", zy::vector::toString(transform.position),
			zy::vector::toString(place.position));
	}
	alListener3f(AL_POSITION, place.position.x, place.position.y, place.position.z);
	ZY_AL_CHECK("alListener3f( AL_POSITION, place.position.x, place.position.y, place.position.z )");
	alListener3f(AL_VELOCITY, 0, 0, 0);
	ZY_AL_CHECK("alListener3f( AL_VELOCITY, 0, 0, 0 )");
	const float o[6] = {place.forward.x, place.forward.y, place.forward.z, place.up.x, place.up.y, place.up.z};
	alListenerfv(AL_ORIENTATION, &o[0]);
	ZY_AL_CHECK("alListenerfv( AL_ORIENTATION, &o[0] )");
}
