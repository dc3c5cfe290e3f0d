/*
 * Makes and releases the records behind sounds. load and stream go through make, which has create
 * set up a record, a source and buffers, then hands "ogg" files to ext::vorbis; update and starved
 * pass on to it for the same extension. The pointers returned are never null and belong to the
 * caller, who ends them with close.
 */
#include <zy/ext/oal/sound.h>

#include <mutex>
#include <new>

#include <AL/al.h>

#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/vorbis.h>
#include <zy/platform/time.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/path.h>
#include <zy/utils/io/said.h>
#include <zy/utils/memory/pool.h>

namespace {
	// Sounds that found every source of the device in use stay silent: the first is said at once,
	// the rest are counted and said at most once every 10 seconds, as a full pool says its
	// shortfalls.
	constexpr std::int64_t silentReportEvery = 10'000'000;

	// The lock covers only the shared count; the line is logged after it is released. No events
	// due means this sound was counted but not reported yet. Times are in microseconds, so an
	// elapsed 10,000,000 is printed as 10 s.
	void saySilent(const std::string& filename) {
		static std::mutex mutex;
		static pod::RecurringLine silent;
		zy::io::RecurringDue due;
		{
			std::lock_guard lock(mutex);
			due = zy::io::recurring(silent, spec::time.getTime(), silentReportEvery);
		}
		if (!due.events) return;
		if (due.first) ZY_LOG_ERROR("Sound {} is silent: every source of the audio device is in use", filename);
		else
			ZY_LOG_ERROR("{} sounds in the last {} s are silent, the last {}: every source of the audio device is in use", due.events,
				due.elapsed / 1'000'000, filename);
	}
}

zy::audio::Metadata* ext::al::create(const std::string& filename, bool streamed, std::uint8_t buffers) {
	auto& record = zy::memoryPool::alloc(zy::memoryPool::global, zy::audio::Metadata{});
	record.timer.start();
	record.elapsed = 0;
	record.filename = zy::io::resolveURI(filename, "");
	record.settings.streamed = streamed;
	record.settings.buffers = buffers;
	record.extension = zy::io::extension(record.filename);

	record.al.source.initialize();
	// The record still goes back with its filename and settings, but without buffers; callers
	// recognise it by source index 0.
	if (!record.al.source.getIndex()) {
		saySilent(record.filename);
		return &record;
	}
	record.al.buffer.initialize(record.settings.buffers);
	record.al.source.set(AL_PITCH, 1.0f);
	record.al.source.set(AL_GAIN, 1.0f);
	record.al.source.set(AL_LOOPING, static_cast<int>(record.settings.loop));
	return &record;
}

namespace {
	zy::audio::Metadata* make(const std::string& filename, bool streamed, std::uint8_t buffers) {
		zy::audio::Metadata* record = ext::al::create(filename, streamed, buffers);
		// A silent sound is not decoded at all.
		if (record->extension == "ogg" && record->al.source.getIndex()) ext::vorbis::open(*record);
		return record;
	}
}

// A sound loaded whole needs one buffer, while a stream takes zy::audio::buffers of them, 4 by
// default.
zy::audio::Metadata* ext::al::load(const std::string& filename) { return make(filename, false, 1); }

zy::audio::Metadata* ext::al::stream(const std::string& filename) { return make(filename, true, zy::audio::buffers); }

zy::audio::Metadata* ext::al::open(const std::string& filename, bool streamed) { return streamed ? stream(filename) : load(filename); }

zy::audio::Metadata* ext::al::open(const std::string& filename) { return open(filename, zy::audio::streamsByDefault); }

void ext::al::update(zy::audio::Metadata& record) {
	if (record.extension == "ogg") ext::vorbis::update(record);
}

bool ext::al::starved(const zy::audio::Metadata& record) { return record.extension == "ogg" && ext::vorbis::starved(record); }

// Leaves the record's own memory in place; the pointer overload releases that.
void ext::al::close(zy::audio::Metadata& record) {
	// OpenAL refuses to delete a buffer still attached to a source, so the source goes first.
	record.al.source.destroy();
	record.al.buffer.destroy();
	// Only once no source plays it may a shared buffer go.
	record.al.whole.reset();
	if (record.extension == "ogg") ext::vorbis::close(record);
}

void ext::al::close(zy::audio::Metadata* record) {
	if (!record) return;
	close(*record);
	// The pool is given only an address and a size, so the destructor has to run here, before the
	// release. The caller's pointer is dead afterwards.
	record->~Metadata();
	zy::memoryPool::release(zy::memoryPool::global, record, sizeof(zy::audio::Metadata));
}
