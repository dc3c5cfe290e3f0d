/*
 * Wraps one OpenAL source name. Index 0 means no source: play, stop and the property calls then
 * change nothing, so a silent sound can be used like any other. Properties are reached by enum or
 * by name; a named overload looks the enum up in a table and passes it to the enum overload, which
 * makes the OpenAL call and has checkProperty read the error. The value's type picks the function:
 * 1.0f goes to alSourcef, 1 to alSourcei.
 */
#include <zy/ext/oal/source.h>

#include <array>
#include <string_view>
#include <utility>

#include <AL/al.h>

#include <zy/ext/oal/oal.h>

namespace {
	using Name = std::pair<std::string_view, int>;
	template <std::size_t N> using Names = std::array<Name, N>;

	// Names match whole, in upper case and without the AL_ prefix: "GAIN" is found, "AL_GAIN" and
	// "gain" are not.
	constexpr Names<11> floatNames = {{
		{"GAIN", AL_GAIN},
		{"PITCH", AL_PITCH},
		{"MIN_GAIN", AL_MIN_GAIN},
		{"MAX_GAIN", AL_MAX_GAIN},
		{"SEC_OFFSET", AL_SEC_OFFSET},
		{"MAX_DISTANCE", AL_MAX_DISTANCE},
		{"ROLLOFF_FACTOR", AL_ROLLOFF_FACTOR},
		{"CONE_OUTER_GAIN", AL_CONE_OUTER_GAIN},
		{"CONE_INNER_ANGLE", AL_CONE_INNER_ANGLE},
		{"CONE_OUTER_ANGLE", AL_CONE_OUTER_ANGLE},
		{"REFERENCE_DISTANCE", AL_REFERENCE_DISTANCE},
	}};
	// Each table serves one kind of value, so "LOOPING" is found for an int but not for a float.
	// The cone angles are in both tables and can be used either way.
	constexpr Names<6> intNames = {{
		{"BUFFER", AL_BUFFER},
		{"LOOPING", AL_LOOPING},
		{"SOURCE_STATE", AL_SOURCE_STATE},
		{"SOURCE_RELATIVE", AL_SOURCE_RELATIVE},
		{"CONE_INNER_ANGLE", AL_CONE_INNER_ANGLE},
		{"CONE_OUTER_ANGLE", AL_CONE_OUTER_ANGLE},
	}};
	// Shared by the three-value and the array overloads, for float and int alike.
	constexpr Names<3> vectorNames = {{
		{"POSITION", AL_POSITION},
		{"VELOCITY", AL_VELOCITY},
		{"DIRECTION", AL_DIRECTION},
	}};

	// The enum a property name stands for in its table; 0 (with an ERROR) when it is not there.
	template <std::size_t N>
	int lookup(const Names<N>& names, const std::string& name) {
		// 0 can stand for "not found" because none of the listed enums is 0.
		for (const auto& [text, value] : names)
			if (text == name) return value;
		ZY_LOG_ERROR("AL error: Invalid enum requested: {}", name);
		return 0;
	}

	// Reading the error also clears it in OpenAL, so the code is kept in a variable. Passing it on
	// nonzero matters: getError(0) would ask OpenAL again.
	void checkProperty(const char* function, std::uint32_t source, int property) {
		const int error = ext::al::detail::pendingError();
		if (error != 0) ZY_LOG_ERROR("AL error: {}: {} ({}, {})", ext::al::getError(error), function, source, property);
	}
}

void ext::al::Source::initialize() {
	// Without this, a second initialize would overwrite the old name and leak its source.
	if (m_index) destroy();
	// What an earlier call left pending is not this one's.
	detail::pendingError();
	alGenSources(1, &m_index);
	// Every source of the device in use: the owner says so (ext::al::create, once in a while).
	if (detail::pendingError() != 0) m_index = 0;
}

void ext::al::Source::destroy() {
	// alIsSource skips a name OpenAL does not know, which would raise an error if deleted. The
	// index is cleared either way, so a second destroy() does nothing.
	if (m_index && alIsSource(m_index)) {
		alDeleteSources(1, &m_index);
		ZY_AL_CHECK("alDeleteSources(1, &this->m_index)");
	}
	m_index = 0;
}

void ext::al::Source::play() {
	if (!m_index) return;
	alSourcePlay(m_index);
	ZY_AL_CHECK("alSourcePlay(this->m_index)");
}

void ext::al::Source::stop() {
	if (!m_index) return;
	alSourceStop(m_index);
	ZY_AL_CHECK("alSourceStop(this->m_index)");
}

// Only AL_PLAYING counts: a paused, stopped or not yet started source gives false, and so does a
// failed query.
bool ext::al::Source::playing() const {
	if (!m_index) return false;
	ALint state = 0;
	alGetSourcei(m_index, AL_SOURCE_STATE, &state);
	const int error = detail::pendingError();
	if (error != 0) {
		ZY_LOG_ERROR("AL error: {}: {}", getError(error), "alGetSourcei(this->m_index, AL_SOURCE_STATE, &state)");
		return false;
	}
	return state == AL_PLAYING;
}

void ext::al::Source::get(int property, float& value) const {
	// Without a source the value stays as it was, so callers set a default first, as
	// zy::Audio::getFloat does with 0.
	if (!m_index) return;
	alGetSourcef(m_index, property, &value);
	checkProperty("alGetSourcef", m_index, property);
}
void ext::al::Source::get(const std::string& name, float& value) const {
	// lookup has already logged an unknown name; its 0 skips the call and leaves the value
	// untouched.
	if (const int property = lookup(floatNames, name)) get(property, value);
}
void ext::al::Source::get(int property, float& x, float& y, float& z) const {
	if (!m_index) return;
	alGetSource3f(m_index, property, &x, &y, &z);
	checkProperty("alGetSource3f", m_index, property);
}
void ext::al::Source::get(const std::string& name, float& x, float& y, float& z) const {
	if (const int property = lookup(vectorNames, name)) get(property, x, y, z);
}
// OpenAL writes as many floats as the property has, so AL_POSITION needs room for three.
void ext::al::Source::get(int property, float* values) const {
	if (!m_index) return;
	alGetSourcefv(m_index, property, values);
	checkProperty("alGetSourcefv", m_index, property);
}
void ext::al::Source::get(const std::string& name, float* values) const {
	if (const int property = lookup(vectorNames, name)) get(property, values);
}
void ext::al::Source::get(int property, int& value) const {
	if (!m_index) return;
	alGetSourcei(m_index, property, &value);
	checkProperty("alGetSourcei", m_index, property);
}
void ext::al::Source::get(const std::string& name, int& value) const {
	// "SOURCE_STATE" gives the same raw state that playing() compares with AL_PLAYING.
	if (const int property = lookup(intNames, name)) get(property, value);
}
void ext::al::Source::get(int property, int& x, int& y, int& z) const {
	if (!m_index) return;
	alGetSource3i(m_index, property, &x, &y, &z);
	checkProperty("alGetSource3i", m_index, property);
}
void ext::al::Source::get(const std::string& name, int& x, int& y, int& z) const {
	if (const int property = lookup(vectorNames, name)) get(property, x, y, z);
}
// The array needs the same room as in the float version: three ints for a vector property.
void ext::al::Source::get(int property, int* values) const {
	if (!m_index) return;
	alGetSourceiv(m_index, property, values);
	checkProperty("alGetSourceiv", m_index, property);
}
void ext::al::Source::get(const std::string& name, int* values) const {
	if (const int property = lookup(vectorNames, name)) get(property, values);
}

void ext::al::Source::set(int property, float value) {
	// Dropped without a log line; ext::al::create already reports a missing source through
	// saySilent.
	if (!m_index) return;
	alSourcef(m_index, property, value);
	checkProperty("alSourcef", m_index, property);
}
void ext::al::Source::set(const std::string& name, float value) {
	if (const int property = lookup(floatNames, name)) set(property, value);
}
void ext::al::Source::set(int property, float x, float y, float z) {
	if (!m_index) return;
	alSource3f(m_index, property, x, y, z);
	checkProperty("alSource3f", m_index, property);
}
void ext::al::Source::set(const std::string& name, float x, float y, float z) {
	if (const int property = lookup(vectorNames, name)) set(property, x, y, z);
}
// Reads as many floats as the property takes: for AL_DIRECTION, an array shorter than three would
// be read past its end.
void ext::al::Source::set(int property, const float* values) {
	if (!m_index) return;
	alSourcefv(m_index, property, values);
	checkProperty("alSourcefv", m_index, property);
}
void ext::al::Source::set(const std::string& name, const float* values) {
	if (const int property = lookup(vectorNames, name)) set(property, values);
}
// Flags come through here as 0 or 1, as AL_LOOPING does from zy::Audio::loop.
void ext::al::Source::set(int property, int value) {
	if (!m_index) return;
	alSourcei(m_index, property, value);
	checkProperty("alSourcei", m_index, property);
}
void ext::al::Source::set(const std::string& name, int value) {
	if (const int property = lookup(intNames, name)) set(property, value);
}
void ext::al::Source::set(int property, int x, int y, int z) {
	if (!m_index) return;
	alSource3i(m_index, property, x, y, z);
	checkProperty("alSource3i", m_index, property);
}
void ext::al::Source::set(const std::string& name, int x, int y, int z) {
	// set("POSITION", 1, 2, 3) comes here, while 1.0f, 2.0f, 3.0f picks the float overload; both
	// use the same table.
	if (const int property = lookup(vectorNames, name)) set(property, x, y, z);
}
void ext::al::Source::set(int property, const int* values) {
	if (!m_index) return;
	alSourceiv(m_index, property, values);
	checkProperty("alSourceiv", m_index, property);
}
void ext::al::Source::set(const std::string& name, const int* values) {
	// The array must hold three ints, since vectorNames lists only three-component properties.
	if (const int property = lookup(vectorNames, name)) set(property, values);
}
