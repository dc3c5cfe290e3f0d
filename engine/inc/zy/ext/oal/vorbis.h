#pragma once

#include <zy/ext/oal/sound.h>

// Ogg Vorbis decoding into a sound record: whole into one buffer, or streamed through the
// record's queue of buffers with the engine's own file callbacks.
namespace ext::vorbis {
	void open(zy::audio::Metadata& record);
	void load(zy::audio::Metadata& record);
	void stream(zy::audio::Metadata& record);
	void update(zy::audio::Metadata& record);
	bool starved(const zy::audio::Metadata& record);
	void close(zy::audio::Metadata& record);

	// The callbacks libvorbisfile reads a streamed record through (the record is the data source).
	namespace callbacks {
		std::size_t read(void* target, std::size_t size, std::size_t count, void* record);
		int seek(void* record, std::int64_t offset, int whence);
		long tell(void* record);
		int close(void* record);
	}
}
