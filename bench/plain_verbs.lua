-- The runtime's verbs and stepper written in plain Lua, as they read in the contract: the baseline
-- that dialog_core is measured against. Loaded in place of dialog_core; reads `dialog`, `scene` and
-- `co` as globals at every call.

local function stepper()
  if scene.suspended() then return true end
  return (coroutine.resume(co))
end

function docoroutine(func)
  local script = coroutine.create(func)
  co = script
  coroutine.resume(script)
  return stepper
end

-- The one pause: suspend the stage, then yield out of the verb.
local function pause()
  scene.suspend()
  coroutine.yield()
end

function say(name, card, position, selected, message, face)
  if dialog.is_skipping() then return end
  if selected ~= "" then
    local id = dialog.get_selected_id()
    if type(id) ~= "string" or id ~= selected then return end
  end
  dialog.set_content(name, card, position, message, face)
  pause()
end

function question(name, card, position, message, face, id1, text1, id2, text2)
  dialog.set_question(name, card, position, message, face, id1, text1, id2, text2)
  pause()
end

function play_voice(card, name)
  if not dialog.is_skipping() then dialog.play_voice(card, name) end
end

function flash() if not dialog.is_skipping() and dialog.flash() then pause() end end
function redflash() if not dialog.is_skipping() and dialog.redflash() then pause() end end
function blackout(mode) if not dialog.is_skipping() and dialog.blackout(mode) then pause() end end
function shake() if not dialog.is_skipping() and dialog.shake() then pause() end end
function off(position) if not dialog.is_skipping() and dialog.off(position) then pause() end end
