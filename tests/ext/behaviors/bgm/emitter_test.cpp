/*
 * Plays music tracks through an emitter entity and checks which track is current, how loud it is
 * and who owns its sound. A document becomes a map of track entries, a hook call starts a track, a
 * few frames let its file load, and later ticks set the gain from the track's position, its fades
 * and the music volume. Time moves by hand, so a test advances the clock first and then ticks the
 * entity to see the effect. An intro has an entry of its own beside its main file, and several
 * tests check that the two never share or lose a sound.
 */
#include "../emitter_fixture.h"

#include <ext/behaviors/bgm/emitter/behavior.h>

namespace {
	using Json = ext::json::Value;
	using Music = ext::BgmEmitterBehavior::Metadata;

	class EmittersBgm : public test::EmitterTest {
	protected:
		// The text is pasted into the document as it stands, so it must be a complete JSON value.
		zy::Entity& musicEntity(const std::string& bgm) {
			return entityWith("BgmEmitterBehavior", R"({"name": "Music", "metadata": {"bgm": )" + bgm + "}}");
		}
		static Music& music(zy::Entity& entity) { return entity.getComponent<Music>(); }
		// The track must already have been loaded: the lookup throws for an unknown name, and the
		// sound is read from the entry's userdata.
		static zy::Audio& soundOf(zy::Entity& entity, const std::string& name) {
			return zy::pointeredUserdata::get<zy::Audio>(music(entity).tracks.at(name).sound);
		}
		void seconds(double s) { clock.advance(static_cast<std::int64_t>(s * 1e6)); }
	};
}

TEST_F(EmittersBgm, DocumentFadeFormsIntroEntriesAndTheirSerializedForm) {
	// The fade pair is {in, out} in seconds. True takes the track's epsilon for both, false a tiny
	// 0.0001, and a number is used for both. An array fills the pair by position, so {7} leaves
	// the fade-out at 0, and text gives zeros.
	const struct {
		Json track;
		pod::Vector<float, 2> fade;
	} cases[] = {
		{{{"fade", true}, {"epsilon", 0.5}}, {0.5f, 0.5f}},
		{{{"fade", false}}, {0.0001f, 0.0001f}},
		{{{"fade", 3}}, {3, 3}},
		{{{"fade", {1, 2}}}, {1, 2}},
		{{{"fade", {7}}}, {7, 0}},
		{{{"fade", "slow"}}, {0, 0}},
	};
	for (const auto& c : cases) {
		Music metadata;
		zy::Serializer document(Json{{"bgm", {{"tracks", {{"song.ogg", c.track}}}}}});
		metadata.deserialize(scene(), document);
		EXPECT_EQ(metadata.tracks.at("song.ogg").fade, c.fade) << c.track.dump();
		EXPECT_EQ(metadata.tracks.at("song.ogg").filename, "song.ogg");
	}

	Music metadata;
	zy::Serializer document(std::string(R"({"bgm": {"tracks": {"main.ogg": {"intro": "intro.ogg", "fade": [1, 2], "epsilon": 0.25}}, "load": "main.ogg"}})"));
	metadata.deserialize(scene(), document);
	EXPECT_EQ(metadata.current, "main.ogg");
	// The document names one track, but its intro gets a second entry that takes over the fade and
	// epsilon.
	ASSERT_EQ(metadata.tracks.size(), 2u);
	const auto& intro = metadata.tracks.at("intro.ogg");
	EXPECT_EQ(intro.filename, "main.ogg") << "the intro's entry names its main file";
	EXPECT_EQ(intro.intro, "intro.ogg");
	EXPECT_EQ(intro.fade, (pod::Vector<float, 2>{1, 2}));
	EXPECT_FLOAT_EQ(intro.epsilon, 0.25f);

	zy::Serializer written;
	metadata.serialize(scene(), written);
	for (const char* name : {"main.ogg", "intro.ogg"}) {
		// In memory the intro's entry has "main.ogg" as its filename, but each entry is written
		// with its own key there.
		EXPECT_EQ(written["bgm"]["tracks"][name]["filename"], name);
		EXPECT_EQ(written["bgm"]["tracks"][name]["intro"], "intro.ogg");
		EXPECT_EQ(written["bgm"]["tracks"][name]["fade"], Json::array({1.0, 2.0}));
	}
	EXPECT_EQ(written["bgm"]["load"], "main.ogg") << "the current track, as it was read";
}

TEST_F(EmittersBgm, FadesFollowTheTrackClockAndTheChannelVolume) {
	tone("song.ogg", 3.0);
	zy::audio::volumes::bgm = 0.8f;
	zy::Entity& entity = musicEntity(R"({"tracks": {"song.ogg": {"fade": [2, 4]}}, "load": "song.ogg"})");
	frames(entity, 3);
	ASSERT_EQ(music(entity).current, "song.ogg");
	zy::Audio& song = soundOf(entity, "song.ogg");
	EXPECT_TRUE(song.loops()) << "main files loop";
	EXPECT_TRUE(song.playing());
	EXPECT_FLOAT_EQ(gainOf(song), 0.0f) << "a track with a fade-in starts silent";

	// Half of the fade-in at volume 0.8 gives 0.5 * 0.8 = 0.4.
	seconds(1.0);
	entity.tick();
	EXPECT_NEAR(gainOf(song), 0.4f, 1e-3) << "half-way through a 2 s fade-in at music volume 0.8";
	// Now 2.5 s into a 3 s file, so 0.5 s is left. If the 4 s fade-out applied, the gain would be
	// 0.8 * 0.5 / 4 = 0.1 instead of 0.8.
	seconds(1.5);
	entity.tick();
	EXPECT_NEAR(gainOf(song), 0.8f, 1e-3) << "no fade-out on a looping current track";
	zy::audio::volumes::bgm = 0.5f;
	entity.tick();
	EXPECT_NEAR(gainOf(song), 0.5f, 1e-3) << "the channel volume reaches the next tick";
}

TEST_F(EmittersBgm, AnIntroPlaysOnceThenTheMainFileLoopsThroughTheAssetChain) {
	tone("intro.ogg", 2.0);
	tone("main.ogg", 1.0);
	zy::Entity& entity = musicEntity(R"({"tracks": {"main.ogg": {"intro": "intro.ogg", "fade": [0, 0.8]}}, "load": "main.ogg"})");
	frames(entity, 3);
	// The document loads the main file, yet the intro becomes current first and the main entry
	// stays inactive until the intro ends.
	ASSERT_EQ(music(entity).current, "intro.ogg");
	zy::Audio& intro = soundOf(entity, "intro.ogg");
	EXPECT_FALSE(intro.loops()) << "an intro plays once";
	EXPECT_FALSE(music(entity).tracks.at("main.ogg").active);

	::test::LogCapture log;
	seconds(1.6);
	entity.tick();
	EXPECT_NEAR(gainOf(intro), 0.5f, 1e-3) << "0.4 s left of a 0.8 s fade-out";

	// At 2.1 s the clock is past the intro's 2 s, which is what makes the next tick ask for the
	// main file.
	seconds(0.5);
	// Several ticks pass before the main file arrives; it is asked for once.
	for (int i = 0; i < 4; ++i) entity.tick();
	frames(entity, 3);
	// The old intro, past its length, fades to silence rather than to a gain the device refuses.
	seconds(0.5);
	entity.tick();
	EXPECT_EQ(music(entity).current, "main.ogg");
	const auto& main = music(entity).tracks.at("main.ogg");
	ASSERT_TRUE(main.active);
	EXPECT_TRUE(soundOf(entity, "main.ogg").loops());
	EXPECT_TRUE(soundOf(entity, "main.ogg").playing());
	EXPECT_FALSE(logged(log, "ERROR", "")) << "no load or source setting went wrong";
	EXPECT_FALSE(zy::asset::has(entity.resolveURI("main.ogg"))) << "no second copy waits in the asset map";
}

TEST_F(EmittersBgm, ARandomTrackWithoutANameAndNothingWithoutTracks) {
	tone("a.ogg", 0.5);
	tone("b.ogg", 0.5);
	zy::Entity& silent = musicEntity("{}");
	EXPECT_TRUE(queued(silent).empty()) << "neither tracks nor a track to load";

	zy::Entity& entity = musicEntity(R"({"tracks": {"a.ogg": {}, "b.ogg": {}}})");
	// The play request is queued even though no track is named; the choice is random, so the test
	// accepts either.
	EXPECT_EQ(queued(entity), std::vector<std::string>{"bgm:Play.%UID%"});
	frames(entity, 3);
	const std::string first = music(entity).current;
	EXPECT_TRUE(first == "a.ogg" || first == "b.ogg") << first;

	// An unknown name is added and loaded all the same.
	tone("c.ogg", 0.5);
	entity.callHook<Json>("bgm:Play.%UID%", {{"filename", "c.ogg"}});
	frames(entity, 3);
	EXPECT_EQ(music(entity).current, "c.ogg");
	EXPECT_TRUE(music(entity).tracks.at(first).active) << "the old track plays on until its end";

	// Called directly rather than through deletion, so the entity and its metadata can still be
	// read to see each track released.
	ext::BgmEmitterBehavior::destroy(entity);
	for (const auto& [name, track] : music(entity).tracks) EXPECT_FALSE(track.active) << name;
}

TEST_F(EmittersBgm, ReadingTheDocumentAgainWhileAnIntroPlaysKeepsOneOwnerPerSound) {
	tone("intro.ogg", 1.0);
	tone("main.ogg", 1.0);
	zy::Entity& entity = musicEntity(R"({"tracks": {"main.ogg": {"intro": "intro.ogg"}}, "load": "main.ogg"})");
	frames(entity, 3);
	ASSERT_TRUE(music(entity).tracks.at("intro.ogg").active);
	// Without a payload first, then with one that changes the fade. Both happen while the intro is
	// playing, when its entry owns a live sound that must be neither dropped nor shared.
	entity.callHook("object:Deserialize.%UID%");
	entity.callHook<Json>("object:Deserialize.%UID%", Json{{"bgm", {{"tracks", {{"main.ogg", {{"intro", "intro.ogg"}, {"fade", 1}}}}}}}});
	EXPECT_FALSE(music(entity).tracks.at("main.ogg").active) << "the main entry did not take the intro's sound";
	EXPECT_TRUE(music(entity).tracks.at("intro.ogg").active);
	// The new fade is given on the main track but reaches the playing intro's entry too, as {1,
	// 1}.
	EXPECT_EQ(music(entity).tracks.at("intro.ogg").fade, (pod::Vector<float, 2>{1, 1}));
	// The entity's end releases each sound once (AddressSanitizer watches).
	entity.queueDeletion();
	// Deletion is only queued by the line above; collecting carries it out within this test.
	zy::instantiator::collect();
}

TEST_F(EmittersBgm, MutedTracksArriveSilent) {
	tone("song.ogg", 1.0);
	// Set before the track is requested, because it is the arrival of the sound that is tested
	// here.
	zy::audio::muted = true;
	zy::Entity& entity = musicEntity(R"({"tracks": {"song.ogg": {}}, "load": "song.ogg"})");
	frames(entity, 3);
	EXPECT_EQ(music(entity).current, "song.ogg");
	EXPECT_FALSE(soundOf(entity, "song.ogg").initialized());
	// Twice the length of the file, yet the position stays at 0, because the sound was never
	// initialized.
	seconds(2);
	entity.tick();
	EXPECT_EQ(soundOf(entity, "song.ogg").getTime(), 0.0f);
}
