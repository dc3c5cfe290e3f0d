-- Runs once at start-up, in the global environment, after the modules and before the first
-- scene: what it defines here, every entity script can read.
io.print(string.format("Scripts ready: %s on %s", jit.version, os.arch()))

-- Entity scripts announce themselves through this hook; anyone may listen.
hooks.add("script:Started", function(payload)
	io.print(string.format("Script started for %s (uid %d)", payload.name, payload.uid))
end)

-- The start scene's GUI panel calls this when it is clicked.
hooks.add("start:Panel.Clicked", function(payload)
	io.print(string.format("Clicked %s", payload.from))
end)
