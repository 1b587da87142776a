-- dialog_core.so under a stock lua5.4 against a host of Lua no-ops, set against the same verbs
-- written in plain Lua (plain_verbs.lua): the cost of one shown line of scripts/ja/endless.lua, as
-- medians of alternating rounds. Exits 1 when the goal is missed.
--   lua5.4 lua_host_bench.lua MODULE_DIR BENCH_DIR [--check]
-- --check runs each case a few hundred times, without timing, and fails only if one cannot run.
package.cpath = arg[1] .. "/?.so"
local bench_dir = arg[2]
local check = arg[3] == "--check"

local rounds, round_seconds, goal = 9, 0.1, 1.2

local function noop() end
local function no() return false end
local host_dialog = {
  create = noop, destroy = noop, set_content = noop, set_question = noop, play_voice = noop,
  flash = no, redflash = no, shake = no, blackout = no, off = no, is_skipping = no,
  get_selected_id = function() return "1" end,
}
local host_scene = {
  suspend = noop, suspended = no,
  start_battle = noop, resume = noop, judge = noop, after_judge = noop, start = noop,
}

local function read(name)
  local file = assert(io.open(bench_dir .. "/" .. name))
  local text = file:read("a")
  file:close()
  return text
end
local endless = read("scripts/ja/endless.lua")

-- dialog_core works on the real globals; the plain verbs get an environment of their own.
dialog, scene = host_dialog, host_scene
require "dialog_core"
assert(load(endless, "=endless"))()
local core_step = _G.endless()

local plain = { dialog = host_dialog, scene = host_scene, coroutine = coroutine, type = type }
assert(load(read("plain_verbs.lua"), "=plain_verbs", "t", plain))()
assert(load(endless, "=endless", "t", plain))()
local plain_step = plain.endless()

local function batch(step, n)
  local start = os.clock()
  for _ = 1, n do step() end
  return os.clock() - start
end

local function iterations(step)
  local n = 1000
  while batch(step, n) < round_seconds / 10 do n = n * 10 end
  return math.max(1, math.floor(n * round_seconds / batch(step, n)))
end

local function median(list)
  table.sort(list)
  return list[(#list + 1) // 2]
end

local cases = { { name = "dialog_core.so", step = core_step }, { name = "plain Lua", step = plain_step } }
if check then
  for _, c in ipairs(cases) do
    for _ = 1, 500 do assert(c.step(), c.name .. ": the stepper ended") end
    print(("  shown line, %-16s ran 500 times"):format(c.name))
  end
  os.exit(0)
end
for _, c in ipairs(cases) do
  c.n, c.ns = iterations(c.step), {}
end
for _ = 1, rounds do
  for _, c in ipairs(cases) do
    c.ns[#c.ns + 1] = batch(c.step, c.n) * 1e9 / c.n
  end
end

print(("Lua-table host, medians of %d alternating rounds"):format(rounds))
for _, c in ipairs(cases) do
  c.median = median(c.ns)
  print(("  shown line, %-16s %8.1f ns"):format(c.name, c.median))
end
local ratio = cases[1].median / cases[2].median
local met = ratio <= goal
print(("goal\n  %-42s %7.2f x   (at most %.2f) %s"):format("dialog_core.so / plain Lua verbs", ratio, goal,
  met and "met" or "MISSED"))
os.exit(met and 0 or 1)
