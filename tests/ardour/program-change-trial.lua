-- Run by program-change-trial.sh through ardour7-lua, once per plug-in and part, with
--   TRIAL_PLUGIN   plug-in name as Ardour lists it (e.g. "ostrel")
--   TRIAL_P1       name of its first control (e.g. "size")
--   TRIAL_SESSION  the plug-in's session folder (made by the "main" part)
--   TRIAL_PART     main: factory presets and edits, sessions reloaded in this process, and the
--                  snapshots for the fresh runs; fresh: TRIAL_SNAPSHOT reopened in a new process;
--                  user-preset: Ardour presets saved and loaded, in a session of its own
-- Prints one line per check and a last line "RESULT <plugin> <part> PASS|FAIL".

local plugin_name = os.getenv ("TRIAL_PLUGIN")
local p1_name = os.getenv ("TRIAL_P1")
local session_dir = os.getenv ("TRIAL_SESSION")
local part = os.getenv ("TRIAL_PART") or "main"
local session_name = "trial"

local failures = 0
local tolerance = 1e-4

local function fail (msg)
	failures = failures + 1
	print ("  FAIL " .. msg)
end

local function finish ()
	print (string.format ("RESULT %s %s %s (%d failed checks)", plugin_name, part, failures == 0 and "PASS" or "FAIL", failures))
end

local function sleep_ms (ms) ARDOUR.LuaAPI.usleep (ms * 1000) end

local function now_ms ()
	return ARDOUR.LuaAPI.monotonic_time () / 1000
end

local function add_plugin ()
	local tracks = Session:new_audio_track (2, 2, nil, 1, "trial", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	local track = tracks:front ()
	local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
	if proc:isnil () then return nil end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then return nil end
	return proc
end

local function find_plugin ()
	for r in Session:get_routes ():iter () do
		local i = 0
		while true do
			local proc = r:nth_plugin (i)
			if proc:isnil () then break end
			local pi = proc:to_insert ()
			if not pi:isnil () and pi:plugin (0):name () == plugin_name then return proc end
			i = i + 1
		end
	end
	return nil
end

-- Control indices of p1..p3: p1 by its name, p2 and p3 follow it.
local function control_indices (p)
	local plug = p:to_insert ():plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (i) == p1_name then return { i, i + 1, i + 2 } end
	end
	return nil
end

local idx

-- Ardour's automation control of a control index (what the mixer strip shows).
local function control_value (p, index)
	local plug = p:to_insert ():plugin (0)
	local id = plug:nth_parameter (index, true)
	local c = p:to_insert ():to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, id), false)
	return c:get_value ()
end

-- What the plug-in last reported to Ardour for the control (Ardour's copy of the plug-in's value).
local function reported_value (p, index)
	return (ARDOUR.LuaAPI.get_processor_param (p, index, true))
end

-- What the plug-in itself holds: save a side snapshot of the session (Ardour asks the component
-- for its state) and read p1..p3 and the program out of the chunk stored for the plug-in.
local b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
local function base64_decode (data)
	data = data:gsub ("[^" .. b64 .. "=]", "")
	return (data:gsub (".", function (x)
		if x == "=" then return "" end
		local r, f = "", (b64:find (x) - 1)
		for i = 6, 1, -1 do r = r .. (f % 2 ^ i - f % 2 ^ (i - 1) > 0 and "1" or "0") end
		return r
	end):gsub ("%d%d%d?%d?%d?%d?%d?%d?", function (x)
		if #x ~= 8 then return "" end
		local c = 0
		for i = 1, 8 do c = c + (x:sub (i, i) == "1" and 2 ^ (8 - i) or 0) end
		return string.char (c)
	end))
end

local function plugin_state ()
	Session:save_state ("probe", false, false, false, false, false)
	local f = io.open (Session:path () .. "/probe.ardour", "r")
	if not f then return nil end
	local xml = f:read ("a")
	f:close ()
	local chunk = xml:match ("<vst3[^>]*>.-<chunk>(.-)</chunk>")
	if not chunk then return nil end
	local state = base64_decode (chunk)
	local s = { program = tonumber (state:match ('program="(%-?%d+)"')) }
	for k = 1, 3 do
		s[k] = tonumber (state:match ('<PARAM id="p' .. k .. '" value="([^"]+)"'))
	end
	return s
end

local function near (a, b) return a ~= nil and b ~= nil and math.abs (a - b) <= tolerance end

local function fmt3 (v)
	return string.format ("%.4f %.4f %.4f", v[1] or -1, v[2] or -1, v[3] or -1)
end

local function read_all (p)
	local c, r = {}, {}
	for k = 1, 3 do
		c[k] = control_value (p, idx[k])
		r[k] = reported_value (p, idx[k])
	end
	return c, r, plugin_state ()
end

-- Checks that Ardour's controls, the plug-in's reports and the plug-in's own state all hold 'want'.
local function check_all (what, p, want)
	local c, r, s = read_all (p)
	local ok = true
	for k = 1, 3 do
		ok = ok and near (c[k], want[k]) and near (r[k], want[k]) and s ~= nil and near (s[k], want[k])
	end
	local line = string.format ("%s: want %s | controls %s | reported %s | plug-in state %s (program %s)",
		what, fmt3 (want), fmt3 (c), fmt3 (r), s and fmt3 (s) or "?", s and tostring (s.program) or "?")
	if ok then print ("  ok   " .. line) else fail (line) end
	return ok
end

local function set_control (p, index, value)
	if not ARDOUR.LuaAPI.set_processor_param (p, index, value) then
		fail ("Ardour refused to set control " .. index)
	end
end

-- Session and engine: the Dummy backend runs the process cycle in real time without hardware.
AudioEngine:set_backend ("None (Dummy)", "", "")

local function open_session (snapshot)
	if snapshot then return load_session (session_dir, snapshot) end
	return create_session (session_dir, session_name, 48000)
end

local proc, plug

-- The plug-in of the open session, with its control indices; false when it is missing.
local function take_plugin (p)
	if not p then return false end
	proc, plug = p, p:to_insert ():plugin (0)
	idx = idx or control_indices (p)
	return idx ~= nil
end

local snapshot = part == "fresh" and os.getenv ("TRIAL_SNAPSHOT") or nil
if not open_session (snapshot) then
	print ("cannot open a session in " .. session_dir)
	failures = 1; finish (); return
end
if not AudioEngine:running () then
	print ("engine not running")
	failures = 1; finish (); return
end
if not take_plugin (snapshot and find_plugin () or add_plugin ()) then
	print ("no VST3 plug-in '" .. plugin_name .. "' with a control named '" .. p1_name .. "' (not scanned?)")
	failures = 1; finish (); return
end

local function factory_preset (n)
	return plug:preset_by_uri (string.format ("VST3-P:%s:%04d", plug:unique_id (), n))
end

-- Saves the session, chooses another factory preset (which the reload must not keep), closes
-- the session and opens it again in this process.
local function reload (preset_between)
	Session:save_state ("", false, false, false, false, false)
	plug:load_preset (factory_preset (preset_between))
	sleep_ms (30)
	close_session ()
	if not load_session (session_dir, session_name) then
		fail ("cannot reload the session")
		return false
	end
	if not take_plugin (find_plugin ()) then
		fail ("plug-in missing after reload")
		return false
	end
	sleep_ms (500)
	return true
end

sleep_ms (300)
print (string.format ("%s %s: %d Hz, %d samples a cycle, controls %d..%d", plugin_name, part,
	Session:nominal_sample_rate (), Session:get_block_size (), idx[1], idx[3]))

-- Each factory preset's values, as the plug-in shows them once it has settled.
local function read_presets ()
	local preset = {}
	for n = 0, 7 do
		local rec = factory_preset (n)
		if not rec or not rec.valid then
			fail ("no factory preset " .. n)
			return nil
		end
		plug:load_preset (rec)
		sleep_ms (250)
		preset[n] = {}
		for k = 1, 3 do preset[n][k] = control_value (proc, idx[k]) end
		print (string.format ("  preset %d '%s': %s", n, rec.label, fmt3 (preset[n])))
	end
	return preset
end

local function with_edit (values, control, value)
	local v = { values[1], values[2], values[3] }
	v[control] = value
	return v
end

if part == "fresh" then
	-- A snapshot saved by the main part, reopened in a new process: the values it must hold are
	-- in a file beside it.
	local f = io.open (session_dir .. "/" .. snapshot .. ".expect", "r")
	local want = f and { f:read ("n", "n", "n") } or nil
	if f then f:close () end
	if not want or not want[3] then
		fail ("no expected values for " .. snapshot)
	else
		sleep_ms (200)
		check_all (snapshot .. " reopened in a new process", proc, want)
	end

elseif part == "main" then
	local preset = read_presets ()
	if not preset then finish (); close_session (); return end

	-- A factory preset, then at once p1 = 0.1; the edit must hold.
	local order = { 3, 1, 6, 2, 5, 0, 4, 7, 2, 6 }
	local held = 0
	for t, n in ipairs (order) do
		plug:load_preset (factory_preset (n))
		set_control (proc, idx[1], 0.1)
		local start = now_ms ()
		local first_change = nil
		while now_ms () - start < 400 do
			sleep_ms (20)
			if not first_change and not near (control_value (proc, idx[1]), 0.1) then
				first_change = now_ms () - start
			end
		end
		local what = string.format ("try %2d, preset %d then p1 = 0.1%s", t, n,
			first_change and string.format (" (control changed after %.0f ms)", first_change) or "")
		if check_all (what, proc, with_edit (preset[n], 1, 0.1)) then held = held + 1 end
	end
	print (string.format ("  edit right after a preset held %d of %d times", held, #order))

	-- Sessions saved after a factory preset and an edit, reloaded in this process. In loading a
	-- session Ardour chooses its factory program again just before it restores the plug-in's
	-- state. Each row: the preset, the control edited and its value, the preset chosen before
	-- the reload.
	local reloads = { { 4, 2, 0.2, 6 }, { 1, 1, 0.9, 3 }, { 6, 3, 0.05, 0 }, { 3, 2, 0.7, 5 },
	                  { 7, 1, 0.33, 2 }, { 2, 3, 0.6, 7 } }
	for _, r in ipairs (reloads) do
		local n, control, value, between = r[1], r[2], r[3], r[4]
		plug:load_preset (factory_preset (n))
		sleep_ms (30)
		set_control (proc, idx[control], value)
		sleep_ms (300)
		local want = with_edit (preset[n], control, value)
		local what = string.format ("preset %d, p%d = %.2f", n, control, value)
		check_all (what .. ", saved", proc, want)
		if not reload (between) then break end
		check_all (what .. ", reloaded after preset " .. between, proc, want)
	end

	-- A session saved right after a factory preset, with no edit.
	plug:load_preset (factory_preset (5))
	sleep_ms (300)
	check_all ("preset 5, saved", proc, preset[5])
	if reload (1) then check_all ("preset 5, reloaded after preset 1", proc, preset[5]) end

	-- Snapshots for the fresh runs: a preset and an edit each, with the values they must hold.
	local fresh = { { 6, 1, 0.12 }, { 2, 2, 0.88 }, { 4, 3, 0.4 } }
	for k, r in ipairs (fresh) do
		local n, control, value = r[1], r[2], r[3]
		plug:load_preset (factory_preset (n))
		sleep_ms (30)
		set_control (proc, idx[control], value)
		sleep_ms (300)
		local want = with_edit (preset[n], control, value)
		local name = "fresh" .. k
		if check_all (string.format ("preset %d, p%d = %.2f, saved as %s", n, control, value, name), proc, want) then
			Session:save_state (name, false, false, false, false, false)
			local f = io.open (session_dir .. "/" .. name .. ".expect", "w")
			f:write (string.format ("%.9g %.9g %.9g\n", want[1], want[2], want[3]))
			f:close ()
		end
	end
	plug:load_preset (factory_preset (0))
	sleep_ms (300)
	close_session ()

	-- A session in which no factory preset was ever chosen.
	session_dir = session_dir .. "-plain"
	if not open_session () or not take_plugin (add_plugin ()) then
		fail ("cannot make a second session")
	else
		sleep_ms (300)
		local want = { 0.3, 0.6, 0.9 }
		for k = 1, 3 do set_control (proc, idx[k], want[k]) end
		sleep_ms (300)
		check_all ("no preset, three edits, saved", proc, want)
		Session:save_state ("", false, false, false, false, false)
		close_session ()
		if load_session (session_dir, session_name) and take_plugin (find_plugin ()) then
			sleep_ms (500)
			check_all ("no preset, reloaded", proc, want)
		else
			fail ("cannot reload the session with no preset")
		end
	end

elseif part == "user-preset" then
	-- Ardour's own presets of the plug-in (its state, saved by Ardour), loaded after edits and
	-- right after factory presets. Each load must return within a second.
	local preset = read_presets ()
	if not preset then finish (); close_session (); return end

	local saved = { 0.15, 0.25, 0.35 }
	for k = 1, 3 do set_control (proc, idx[k], saved[k]) end
	sleep_ms (300)
	check_all ("values saved as an Ardour preset", proc, saved)
	local user = plug:save_preset ("trial saved")
	if not user or not user.valid then
		fail ("cannot save an Ardour preset")
	else
		local function load_user (what)
			print ("  loading the Ardour preset " .. what)
			local start = now_ms ()
			plug:load_preset (user)
			local took = now_ms () - start
			if took > 1000 then fail (string.format ("loading the Ardour preset took %.0f ms", took)) end
			sleep_ms (500)
			check_all (string.format ("Ardour preset %s (load took %.0f ms)", what, took), proc, saved)
		end

		for k = 1, 3 do set_control (proc, idx[k], 0.8) end
		sleep_ms (300)
		load_user ("after three edits")
		for _, n in ipairs ({ 5, 2, 7 }) do
			plug:load_preset (factory_preset (n))
			load_user ("right after factory preset " .. n)
		end
		plug:load_preset (factory_preset (3))
		sleep_ms (300)
		load_user ("300 ms after factory preset 3")
	end
else
	fail ("unknown part " .. part)
end

close_session ()
finish ()
