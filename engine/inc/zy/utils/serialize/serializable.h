#pragma once

#include <string>

namespace zy {
	class Serializer;

	// An object that converts itself to and from text.
	class Serializable {
	public:
		virtual std::string serialize() const = 0;
		// The object as a document.
		virtual zy::Serializer serializeDocument() const = 0;
		// Reads the document's compact JSON text.
		virtual void deserialize(const zy::Serializer& document);
		virtual void deserialize(const std::string& text) = 0;
		virtual Serializable& operator<<(const std::string& text);
		virtual Serializable& operator>>(std::string& text);

	protected:
		// Not virtual: objects are never deleted through this interface.
		~Serializable() = default;
	};
}
