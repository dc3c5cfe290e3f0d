/*
 * Owns a set of OpenAL buffer names, made together by initialize, deleted together by destroy and
 * filled one at a time by buffer.
 */
#include <zy/ext/oal/buffer.h>

#include <AL/al.h>

#include <zy/ext/oal/oal.h>

void ext::al::Buffer::initialize(std::size_t count) {
	if (!m_indices.empty()) destroy();
	// No names asked for: nothing to make (and no first element to hand OpenAL).
	if (count == 0) return;
	m_indices.assign(count, 0);
	alGenBuffers(static_cast<ALsizei>(count), &m_indices[0]);
	ZY_AL_CHECK("alGenBuffers(size, &this->m_indices[0])");
}

void ext::al::Buffer::destroy() {
	if (!m_indices.empty()) {
		alDeleteBuffers(static_cast<ALsizei>(m_indices.size()), &m_indices[0]);
		ZY_AL_CHECK("alDeleteBuffers(this->m_indices.size(), &this->m_indices[0])");
	}
	m_indices.clear();
}

void ext::al::Buffer::buffer(int format, const void* data, int size, int frequency, std::size_t i) {
	// The first upload makes one buffer if there are none, so only i = 0 then passes the check
	// below; i = 1 is logged and dropped.
	if (m_indices.empty()) initialize(1);
	if (i >= m_indices.size()) {
		ZY_LOG_ERROR("AL error: buffer {} requested of {}", i, m_indices.size());
		return;
	}
	alBufferData(m_indices[i], format, data, size, frequency);
	ZY_AL_CHECK("alBufferData(this->m_indices[i], format, data, size, frequency)");
}
