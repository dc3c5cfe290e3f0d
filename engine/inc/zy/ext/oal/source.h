#pragma once

#include <cstdint>
#include <string>

namespace ext::al {
	// One OpenAL source; 0 means none: a source the device had none left for, on which every
	// operation does nothing. A plain value: the owner calls destroy.
	class Source {
	public:
		// Leaves the index 0, saying nothing, when the device has no source left.
		void initialize();
		void destroy();
		void play();
		void stop();
		// A failed query counts as not playing.
		bool playing() const;

		std::uint32_t& getIndex() { return m_index; }
		std::uint32_t getIndex() const { return m_index; }

		// Property access by OpenAL enum, or by name without the "AL_" prefix ("GAIN",
		// "POSITION", ...). An unknown name logs an ERROR and leaves the values untouched.
		void get(int property, float& value) const;
		void get(const std::string& name, float& value) const;
		void get(int property, float& x, float& y, float& z) const;
		void get(const std::string& name, float& x, float& y, float& z) const;
		void get(int property, float* values) const;
		void get(const std::string& name, float* values) const;
		void get(int property, int& value) const;
		void get(const std::string& name, int& value) const;
		void get(int property, int& x, int& y, int& z) const;
		void get(const std::string& name, int& x, int& y, int& z) const;
		void get(int property, int* values) const;
		void get(const std::string& name, int* values) const;

		void set(int property, float value);
		void set(const std::string& name, float value);
		void set(int property, float x, float y, float z);
		void set(const std::string& name, float x, float y, float z);
		void set(int property, const float* values);
		void set(const std::string& name, const float* values);
		void set(int property, int value);
		void set(const std::string& name, int value);
		void set(int property, int x, int y, int z);
		void set(const std::string& name, int x, int y, int z);
		void set(int property, const int* values);
		void set(const std::string& name, const int* values);

		std::uint32_t m_index = 0;
	};
}
