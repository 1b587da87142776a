-- dialog_core.so under a stock lua5.4: found by its bare name, runs a scene module against a host
-- written in Lua.  Usage: lua5.4 dialog_core_module.lua MODULE_DIR FIXTURES_DIR
package.cpath = arg[1] .. "/?.so"
package.path = arg[2] .. "/ja/?.lua"

local calls = {}
local suspended = false
dialog = setmetatable({
  is_skipping = function() return false end,
  get_selected_id = function() return "2" end,
}, { __index = function(_, op) return function(...) calls[#calls + 1] = op .. " " .. table.concat({ ... }, " ") end end })
scene = setmetatable({
  suspend = function() suspended = true end,
  suspended = function() return suspended end,
}, { __index = function(_, op) return function() calls[#calls + 1] = op end end })

require "persist_first"
local step = judge()
assert(type(co) == "thread", "co is not the current script")
local results = {}
for _ = 1, 4 do
  suspended = false
  results[#results + 1] = tostring(step())
end
local got = table.concat(calls, ";") .. " / " .. table.concat(results, " ")
local want = "create 1;set_question G hero2350 1 Q 0 1 a 2 b;set_content G hero2350 1 first judge 2 0;"
  .. "destroy ;after_judge / true true false false"
if got ~= want then
  io.stderr:write("got:  ", got, "\nwant: ", want, "\n")
  os.exit(1)
end
print("dialog_core.so: ok")
