-- Run by program-change-trial.sh through ardour7-lua, once per plug-in, with
--   TRIAL_PLUGIN   plug-in name as Ardour lists it (e.g. "ostrel")
--   TRIAL_P1       name of its first control (e.g. "size")
--   TRIAL_SESSION  folder for a new session (must not exist)
-- Prints one line per check and a last line "RESULT <plugin> PASS|FAIL".

local plugin_name = os.getenv ("TRIAL_PLUGIN")
local p1_name = os.getenv ("TRIAL_P1")
local session_dir = os.getenv ("TRIAL_SESSION")
local session_name = "trial"

local failures = 0
local tolerance = 1e-4

local function fail (msg)
	failures = failures + 1
	print ("  FAIL " .. msg)
end

local function finish ()
	print (string.format ("RESULT %s %s (%d failed checks)", plugin_name, failures == 0 and "PASS" or "FAIL", failures))
end

local function sleep_ms (ms) ARDOUR.LuaAPI.usleep (ms * 1000) end

local function now_ms ()
	return ARDOUR.LuaAPI.monotonic_time () / 1000
end

-- Session and engine: the Dummy backend runs the process cycle in real time without hardware.
AudioEngine:set_backend ("None (Dummy)", "", "")
if not create_session (session_dir, session_name, 48000) then
	print ("cannot create a session in " .. session_dir)
	failures = 1; finish (); return
end

if not AudioEngine:running () then
	print ("engine not running")
	failures = 1; finish (); return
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

local proc = add_plugin ()
if not proc then
	print ("cannot add VST3 plug-in '" .. plugin_name .. "' (not scanned?)")
	failures = 1; finish (); return
end

-- Control indices of p1..p3: p1 by its name, p2 and p3 follow it.
local function control_indices (p)
	local plug = p:to_insert ():plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (i) == p1_name then return { i, i + 1, i + 2 } end
	end
	return nil
end

local idx = control_indices (proc)
if not idx then
	print ("no control named '" .. p1_name .. "'")
	failures = 1; finish (); return
end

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
	local f = io.open (session_dir .. "/probe.ardour", "r")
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

local plug = proc:to_insert ():plugin (0)
local uid = plug:unique_id ()

local function factory_preset (n)
	return plug:preset_by_uri (string.format ("VST3-P:%s:%04d", uid, n))
end

local function set_control (p, index, value)
	if not ARDOUR.LuaAPI.set_processor_param (p, index, value) then
		fail ("Ardour refused to set control " .. index)
	end
end

sleep_ms (300)
print (string.format ("%s: %d Hz, %d samples a cycle, controls %d..%d", plugin_name,
	Session:nominal_sample_rate (), Session:get_block_size (), idx[1], idx[3]))

-- Reference: each factory preset alone, given time to settle.
local preset = {}
for n = 0, 7 do
	local rec = factory_preset (n)
	if not rec or not rec.valid then
		fail ("no factory preset " .. n)
	else
		plug:load_preset (rec)
		sleep_ms (250)
		preset[n] = { label = rec.label }
		for k = 1, 3 do preset[n][k] = control_value (proc, idx[k]) end
		print (string.format ("  preset %d '%s': %s", n, rec.label, fmt3 (preset[n])))
	end
end
if failures > 0 then finish (); close_session (); return end

-- 1: a factory preset, then at once p1 = 0.1; the edit must hold.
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
	local want = { 0.1, preset[n][2], preset[n][3] }
	local what = string.format ("try %2d, preset %d then p1 = 0.1%s", t, n,
		first_change and string.format (" (control changed after %.0f ms)", first_change) or "")
	if check_all (what, proc, want) then held = held + 1 end
end
print (string.format ("  edit right after a preset held %d of %d times", held, #order))

-- 2: a saved session restored right after a program change. The session holds preset 4 with
-- p2 edited; preset 6 is then chosen and the session reloaded without saving. In loading it,
-- Ardour sets the saved factory program again just before it restores the plug-in's state.
plug:load_preset (factory_preset (4))
sleep_ms (30)
set_control (proc, idx[2], 0.2)
sleep_ms (300)
local session_state = { preset[4][1], 0.2, preset[4][3] }
check_all ("preset 4, 30 ms, p2 = 0.2, saved in the session", proc, session_state)
Session:save_state ("", false, false, false, false, false)
plug:load_preset (factory_preset (6))
close_session ()

if not load_session (session_dir, session_name) then
	fail ("cannot reload the session")
else
	local again = find_plugin ()
	if not again then
		fail ("plug-in missing after reload")
	else
		sleep_ms (500)
		check_all ("preset 6, session reloaded", again, session_state)
		proc, plug = again, again:to_insert ():plugin (0)
	end
end

-- 3 (only with TRIAL_USER_PRESET=1): a saved user preset loaded right after a program change.
-- Ardour 7.3 blocks for good in load_preset of a user preset of these bundles (in its
-- restartComponent, called back from the controller's setComponentState), so this is off by default.
if os.getenv ("TRIAL_USER_PRESET") == "1" then
	local saved = { 0.15, 0.25, 0.35 }
	for k = 1, 3 do set_control (proc, idx[k], saved[k]) end
	sleep_ms (300)
	check_all ("values to save", proc, saved)
	local user = plug:save_preset ("trial saved")
	if not user or not user.valid then
		fail ("cannot save a user preset")
	else
		for _, n in ipairs ({ 5, 2, 7 }) do
			plug:load_preset (factory_preset (n))
			print ("  loading the user preset after preset " .. n)
			plug:load_preset (user)
			sleep_ms (500)
			check_all (string.format ("preset %d then saved user preset", n), proc, saved)
		end
	end
end

close_session ()
finish ()
