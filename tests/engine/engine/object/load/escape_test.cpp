// Names in documents that try to read something outside the data root: a NUL that cuts the
// name short for the system, a remote address read as a local path, symbolic links out of the
// root, and files that are not files.
#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <zy/ext/json/encoding.h>
#include <zy/utils/io/file.h>

namespace {
	using namespace std::string_literals;

	const std::string secretDocument = R"({"name": "Secret", "marker": "LEAKED", "metadata": {"marker": "LEAKED"}})";

	class DataRootEscapeTest : public zy::test::DocumentFixture {
	protected:
		void SetUp() override {
			DocumentFixture::SetUp();
			previous = std::filesystem::current_path();
			std::filesystem::current_path(folder.path());
			zy::io::root = folder.path() + "/data/";
			put("outside/secret.json", secretDocument);
			put("outside/sub/.keep", "");
			// What "https://x/y.json" would name if it were read as a local path.
			put("https:/x/y.json", secretDocument);
			put("data/entities/.keep", "");
			const std::string entities = folder.file("data/entities/");
			EXPECT_EQ(::symlink(folder.file("outside").c_str(), (entities + "dirlink").c_str()), 0);
			EXPECT_EQ(::symlink(folder.file("outside/secret.json").c_str(), (entities + "filelink.json").c_str()), 0);
			EXPECT_EQ(::symlink(folder.file("outside/sub").c_str(), (entities + "deep").c_str()), 0);
			EXPECT_EQ(::mkfifo((entities + "fifo.json").c_str(), 0600), 0);
		}
		void TearDown() override {
			std::filesystem::current_path(previous);
			DocumentFixture::TearDown();
		}

		// Whether anything under the scene came from the secret file.
		bool leaked() {
			bool found = false;
			scene().process([&](zy::Entity* entity, int) {
				if (entity->getName() == "Secret") found = true;
				if (ext::json::printable(stored(*entity)).find("LEAKED") != std::string::npos) found = true;
			});
			return found;
		}

		std::filesystem::path previous;
	};

	// Each seen from data/entities/, where the documents naming them lie.
	const std::string escapingNames[] = {
		"../../outside/secret.json\0/../../data/entities/x.json"s,
		"https://x/y.json",
		"dirlink/secret.json",
		"filelink.json",
		"deep/../secret.json",
		"fifo.json",
	};
}

TEST_F(DataRootEscapeTest, NoNameInADocumentReadsOutsideTheRoot) {
	for (const auto& name : escapingNames) {
		const std::string shown = ext::json::printable(name);
		const ext::json::Value carriers[] = {
			{{"import", name}},
			{{"metadata", name}},
			{{"assets", {name}}},
		};
		for (const auto& carrier : carriers) {
			put("data/entities/holder.json", carrier.dump());
			test::LogCapture log;
			scene().loadChild(folder.file("data/entities/holder.json"), true);
			EXPECT_FALSE(leaked()) << ext::json::printable(carrier);
		}
		test::LogCapture log;
		const std::string direct = zy::io::isRemote(name) ? name : folder.file("data/entities/") + name;
		zy::Entity& child = scene().loadChild(direct, true);
		EXPECT_TRUE(metadata(child).loadFailed) << shown;
		zy::Entity& loaded = scene().loadChild(zy::Serializer(ext::json::Value::object()), false);
		EXPECT_FALSE(loaded.load(direct)) << shown;
		EXPECT_FALSE(leaked()) << shown;
	}
}

// The file layer holds the line by itself, whatever a caller resolved beforehand.
TEST_F(DataRootEscapeTest, TheFileLayerRefusesWhatLeadsOut) {
	const std::string entities = folder.file("data/entities/");
	ASSERT_EQ(::symlink(folder.file("outside/secret.json.gz").c_str(), (entities + "packed.json.gz").c_str()), 0);
	ASSERT_GT(zy::io::write(folder.file("outside/secret.json.gz"), secretDocument.data(), secretDocument.size()), 0u);
	for (const auto& name : {escapingNames[2], escapingNames[3], escapingNames[4], escapingNames[5], std::string("packed.json.gz")}) {
		test::LogCapture log;
		EXPECT_TRUE(zy::io::readAsBuffer(entities + name, "").empty()) << name;
		EXPECT_TRUE(logged(log, "ERROR", name)) << name;
	}
	for (const auto& name : {escapingNames[0], escapingNames[1]}) {
		test::LogCapture log;
		EXPECT_TRUE(zy::io::readAsBuffer(name.starts_with("https") ? name : entities + name, "").empty()) << ext::json::printable(name);
		EXPECT_TRUE(logged(log, "ERROR", "Could not open file")) << ext::json::printable(name);
	}
	// Links that stay inside the root are followed.
	put("data/entities/real.json", R"({"name": "Inside"})");
	ASSERT_EQ(::symlink((entities + "real.json").c_str(), (entities + "alias.json").c_str()), 0);
	EXPECT_FALSE(zy::io::readAsBuffer(entities + "alias.json", "").empty());
	EXPECT_EQ(scene().loadChild(entities + "alias.json", true).getName(), "Inside");
}

// An asset entry is tried against the list of every kind, but only the list of its own kind
// resolves it: a name refused for leading out of the root is reported once, whatever its kind.
TEST_F(DataRootEscapeTest, AnEntryLeadingOutOfTheRootIsReportedOnce) {
	for (const std::string name : {"sound.ogg", "image.png", "script.lua", "model.gltf", "part.json"}) {
		put("outside/" + name, "x");
		ASSERT_EQ(::symlink(folder.file("outside/" + name).c_str(), folder.file("data/entities/" + name).c_str()), 0);
		put("data/entities/holder.json", ext::json::Value{{"assets", {name}}}.dump());
		test::LogCapture log;
		zy::Entity& holder = scene().loadChild(folder.file("data/entities/holder.json"), true);
		EXPECT_TRUE(requests(holder, "asset:QueueLoad.%UID%").empty()) << name;
		EXPECT_TRUE(holder.getChildren().empty()) << name;
		std::size_t warnings = 0;
		for (const auto& line : log.lines()) warnings += line.find("[WARNING]") != std::string::npos;
		EXPECT_EQ(warnings, 1u) << name;
		EXPECT_TRUE(logged(log, "WARNING", name + "): a symbolic link leads it outside the data root")) << name;
	}
}
