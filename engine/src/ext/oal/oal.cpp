#include <zy/ext/oal/oal.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alut.h>

#include <zy/ext/oal/settings.h>

namespace {
	// Opened by initialize, released by destroy; null while there is no audio device.
	ALCdevice* device = nullptr;
	ALCcontext* context = nullptr;
}

int ext::al::detail::pendingError() { return alGetError(); }

void ext::al::initialize() {
	if (device) return;
	const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
	device = alcOpenDevice(name);
	if (!device) {
		// A game must still start on a machine without sound: everything audible is skipped.
		zy::audio::muted = true;
		ZY_LOG_ERROR("No audio device could be opened ({}); running without sound", name ? name : "default device");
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
	alListener3f(AL_POSITION, transform.position.x, transform.position.y, transform.position.z);
	ZY_AL_CHECK("alListener3f( AL_POSITION, transform.position.x, transform.position.y, transform.position.z )");
	alListener3f(AL_VELOCITY, 0, 0, 0);
	ZY_AL_CHECK("alListener3f( AL_VELOCITY, 0, 0, 0 )");
	const float o[6] = {transform.forward.x, transform.forward.y, transform.forward.z, transform.up.x, transform.up.y, transform.up.z};
	alListenerfv(AL_ORIENTATION, &o[0]);
	ZY_AL_CHECK("alListenerfv( AL_ORIENTATION, &o[0] )");
}
