-- The chime's own script: it rings the chime once, as the scene starts. The sound is shorter than
-- a stream's buffers, so it is asked for decoded whole (a sound listed among the entity's assets
-- would be opened as a stream).
ent:callHook("sound:Emit.%UID%", { filename = "/chime.ogg", spatial = true, streamed = false })
