-- The crate's own script: `ent` is the crate; globals it sets stay in its own environment.
started = time.current()
hooks.call("script:Started", { name = ent:name(), uid = ent:uid() })
