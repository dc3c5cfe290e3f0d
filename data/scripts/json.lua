-- JSON text to Lua tables and back, for scripts and for the engine's hook payloads.
--
-- decode(text) gives the value of a JSON text: objects and arrays become tables (arrays with
-- keys 1..n), null becomes nil. encode(value) gives compact JSON text: a table whose keys
-- are exactly 1..n is an array, any other table an object with its keys written as strings
-- in sorted order, so the same table always gives the same text. A decoded array stays an
-- array, empty or with nulls in it. Both raise an error for what they cannot convert
-- (malformed text; functions, userdata, cycles, other arrays with holes, NaN).

local byte, char, find, format, sub = string.byte, string.char, string.find, string.format, string.sub
local concat, sort = table.concat, table.sort
local floor, huge, max = math.floor, math.huge, math.max
local getmetatable, setmetatable, pairs, ipairs, select, tostring, tonumber, type, error, rawget =
	getmetatable, setmetatable, pairs, ipairs, select, tostring, tonumber, type, error, rawget

local json = {}

-- Marks decoded arrays, so that an empty one is written back as [] rather than {}, and
-- remembers their length, so that nulls inside them (nil in Lua) are written back too.
local array = {}
local lengths = setmetatable({}, { __mode = "k" })

-- Decoding ------------------------------------------------------------------------------

local escapes = { [34] = '"', [92] = "\\", [47] = "/", [98] = "\b", [102] = "\f", [110] = "\n", [114] = "\r", [116] = "\t" }

local function fail(text, at, what)
	error(format("json.decode: %s at character %d", what, at), 0)
end

local function skip(text, at)
	return find(text, "[^ \t\r\n]", at) or #text + 1
end

local function utf8(code)
	if code < 0x80 then return char(code) end
	if code < 0x800 then return char(0xC0 + floor(code / 0x40), 0x80 + code % 0x40) end
	if code < 0x10000 then
		return char(0xE0 + floor(code / 0x1000), 0x80 + floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
	end
	return char(0xF0 + floor(code / 0x40000), 0x80 + floor(code / 0x1000) % 0x40, 0x80 + floor(code / 0x40) % 0x40, 0x80 + code % 0x40)
end

local function hex4(text, at)
	local digits = sub(text, at, at + 3)
	if not find(digits, "^%x%x%x%x$") then fail(text, at, "bad \\u escape") end
	return tonumber(digits, 16)
end

local function decodeString(text, at)
	local parts, n = {}, 0
	local start = at + 1
	while true do
		local stop = find(text, '["\\%c]', start)
		if not stop then fail(text, at, "unterminated string") end
		if stop > start then
			n = n + 1
			parts[n] = sub(text, start, stop - 1)
		end
		local c = byte(text, stop)
		if c == 34 then return concat(parts), stop + 1 end
		if c ~= 92 then fail(text, stop, "control character in string") end
		local e = byte(text, stop + 1)
		if e == 117 then
			local code = hex4(text, stop + 2)
			start = stop + 6
			if code >= 0xD800 and code <= 0xDBFF then
				-- A high surrogate needs its low half.
				if sub(text, start, start + 1) ~= "\\u" then fail(text, start, "lone surrogate") end
				local low = hex4(text, start + 2)
				if low < 0xDC00 or low > 0xDFFF then fail(text, start, "lone surrogate") end
				code = 0x10000 + (code - 0xD800) * 0x400 + (low - 0xDC00)
				start = start + 6
			elseif code >= 0xDC00 and code <= 0xDFFF then
				fail(text, stop, "lone surrogate")
			end
			n = n + 1
			parts[n] = utf8(code)
		else
			local replacement = escapes[e]
			if not replacement then fail(text, stop, "bad escape") end
			n = n + 1
			parts[n] = replacement
			start = stop + 2
		end
	end
end

local decodeValue

local function decodeArray(text, at)
	local result, n = setmetatable({}, array), 0
	at = skip(text, at + 1)
	if byte(text, at) == 93 then return result, at + 1 end
	while true do
		local value
		value, at = decodeValue(text, at)
		n = n + 1
		result[n] = value
		at = skip(text, at)
		local c = byte(text, at)
		if c == 93 then
			lengths[result] = n
			return result, at + 1
		end
		if c ~= 44 then fail(text, at, "expected ',' or ']'") end
		at = skip(text, at + 1)
	end
end

local function decodeObject(text, at)
	local result = {}
	at = skip(text, at + 1)
	if byte(text, at) == 125 then return result, at + 1 end
	while true do
		if byte(text, at) ~= 34 then fail(text, at, "expected a string key") end
		local key
		key, at = decodeString(text, at)
		at = skip(text, at)
		if byte(text, at) ~= 58 then fail(text, at, "expected ':'") end
		local value
		value, at = decodeValue(text, skip(text, at + 1))
		result[key] = value
		at = skip(text, at)
		local c = byte(text, at)
		if c == 125 then return result, at + 1 end
		if c ~= 44 then fail(text, at, "expected ',' or '}'") end
		at = skip(text, at + 1)
	end
end

local function decodeNumber(text, at)
	local stop = at
	if byte(text, stop) == 45 then stop = stop + 1 end
	local c = byte(text, stop)
	if c == 48 then
		stop = stop + 1
	elseif c and c >= 49 and c <= 57 then
		stop = select(2, find(text, "^%d+", stop)) + 1
	else
		fail(text, at, "malformed number")
	end
	if byte(text, stop) == 46 then
		local _, last = find(text, "^%d+", stop + 1)
		if not last then fail(text, stop, "malformed number") end
		stop = last + 1
	end
	c = byte(text, stop)
	if c == 101 or c == 69 then
		local _, last = find(text, "^[-+]?%d+", stop + 1)
		if not last then fail(text, stop, "malformed number") end
		stop = last + 1
	end
	return tonumber(sub(text, at, stop - 1)), stop
end

local literals = { ["true"] = true, ["false"] = false }

decodeValue = function(text, at)
	local c = byte(text, at)
	if c == 123 then return decodeObject(text, at) end
	if c == 91 then return decodeArray(text, at) end
	if c == 34 then return decodeString(text, at) end
	if c == 45 or (c and c >= 48 and c <= 57) then return decodeNumber(text, at) end
	for word, value in pairs(literals) do
		if sub(text, at, at + #word - 1) == word then return value, at + #word end
	end
	if sub(text, at, at + 3) == "null" then return nil, at + 4 end
	if c == nil then fail(text, at, "unexpected end of text") end
	fail(text, at, "unexpected character '" .. char(c) .. "'")
end

function json.decode(text)
	if type(text) ~= "string" then error("json.decode: expected a string, got " .. type(text), 2) end
	local value, at = decodeValue(text, skip(text, 1))
	at = skip(text, at)
	if at <= #text then fail(text, at, "trailing characters") end
	return value
end

-- Encoding ------------------------------------------------------------------------------

local escaped = { ['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f", ["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t" }

local function encodeString(s)
	return '"' .. s:gsub('[%c"\\]', function(c) return escaped[c] or format("\\u%04x", byte(c)) end) .. '"'
end

local function encodeNumber(x)
	if x ~= x or x == huge or x == -huge then error("json.encode: cannot encode the number " .. tostring(x), 0) end
	if x == floor(x) and x > -2^53 and x < 2^53 then return format("%d", x) end
	local short = format("%.14g", x)
	if tonumber(short) == x then return short end
	return format("%.17g", x)
end

local encodeValue

-- Keys 1..n and nothing else make an array; a count of 0 is decided by the caller.
local function arrayLength(t)
	local n = 0
	for k in pairs(t) do
		if type(k) ~= "number" or k < 1 or k ~= floor(k) then return nil end
		if k > n then n = k end
	end
	return n
end

local function encodeTable(t, seen, parts)
	if seen[t] then error("json.encode: the table holds itself (a cycle)", 0) end
	seen[t] = true
	local n = arrayLength(t)
	local decoded = getmetatable(t) == array
	if n and (n > 0 or decoded) then
		if decoded then
			-- Nulls it was decoded with are nil now; their places still count.
			n = max(n, lengths[t] or 0)
		else
			local count = 0
			for _ in pairs(t) do count = count + 1 end
			if count ~= n then error("json.encode: the array has holes", 0) end
		end
		parts[#parts + 1] = "["
		for i = 1, n do
			if i > 1 then parts[#parts + 1] = "," end
			encodeValue(t[i], seen, parts)
		end
		parts[#parts + 1] = "]"
	else
		local keys = {}
		for k in pairs(t) do
			local kind = type(k)
			if kind ~= "string" and kind ~= "number" then error("json.encode: a key of type " .. kind .. " cannot be written", 0) end
			keys[#keys + 1] = kind == "number" and encodeNumber(k) or k
		end
		sort(keys)
		parts[#parts + 1] = "{"
		for i, key in ipairs(keys) do
			if i > 1 then parts[#parts + 1] = "," end
			parts[#parts + 1] = encodeString(key)
			parts[#parts + 1] = ":"
			local value = rawget(t, key)
			if value == nil then value = rawget(t, tonumber(key)) end
			encodeValue(value, seen, parts)
		end
		parts[#parts + 1] = "}"
	end
	seen[t] = nil
end

encodeValue = function(value, seen, parts)
	local kind = type(value)
	if kind == "table" then return encodeTable(value, seen, parts) end
	if kind == "string" then parts[#parts + 1] = encodeString(value)
	elseif kind == "number" then parts[#parts + 1] = encodeNumber(value)
	elseif kind == "boolean" then parts[#parts + 1] = value and "true" or "false"
	elseif kind == "nil" then parts[#parts + 1] = "null"
	else error("json.encode: a value of type " .. kind .. " cannot be written", 0) end
end

function json.encode(value)
	local parts = {}
	encodeValue(value, {}, parts)
	return concat(parts)
end

return json
