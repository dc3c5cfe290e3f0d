#pragma once

#include <string>

#include <zy/ext/oal/sound.h>
#include <zy/utils/math/vector.h>

namespace zy {
	// A handle on one open sound. Copies name the same sound; only destroy (or an emitter's
	// cleanup) releases it. Every operation on an empty handle does nothing and every getter
	// gives 0, false or the empty text. Also an entity component and the asset type of sounds.
	class Audio {
	public:
		bool initialized() const;
		bool playing() const;

		// Closes what the handle held and opens the file, streamed or whole; nothing at all
		// while audio is muted or there is no audio device.
		void open(const std::string& filename);
		void open(const std::string& filename, bool streamed);
		void load(const std::string& filename);
		void stream(const std::string& filename);
		void update();
		void destroy();

		// The play clock counts from opening and pauses while the sound is stopped.
		void play();
		void stop();
		void loop(bool enabled);
		bool loops() const;
		float getTime() const;
		// Moves the source only; the play clock is not changed.
		void setTime(float seconds);

		void setPosition(const pod::Vector<float, 3>& position);
		// Sounds have no orientation: accepted and ignored.
		void setOrientation(const pod::Vector<float, 4>& orientation);
		float getPitch() const;
		void setPitch(float value);
		float getGain() const;
		void setGain(float value);
		float getRolloffFactor() const;
		void setRolloffFactor(float value);
		float getMaxDistance() const;
		void setMaxDistance(float value);
		// Volume and gain are the same source property.
		float getVolume() const;
		void setVolume(float value);
		const std::string& getFilename() const;
		float getDuration() const;

		zy::audio::Metadata* getMetadata() const { return metadata; }

	private:
		float getFloat(int property) const;
		void setFloat(int property, float value);
		void openWith(zy::audio::Metadata* (*opener)(const std::string&), const std::string& filename);

		zy::audio::Metadata* metadata = nullptr;
	};

	namespace audio {
		// What read-only lookups that find nothing return.
		extern const zy::Audio null;
	}
}
