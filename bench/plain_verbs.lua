-- The runtime's verbs and stepper written in plain Lua: the baseline that dialog_core is measured
-- against. Loaded in place of dialog_core; reads `dialog`, `scene` and `co` as globals at every call.

local create, resume, yield = coroutine.create, coroutine.resume, coroutine.yield

local function stepper()
  if scene.suspended() then return true end
  return (resume(co))
end

function docoroutine(func)
  local script = create(func)
  co = script
  resume(script)
  return stepper
end

function say(name, card, position, selected, message, face)
  if dialog.is_skipping() then return end
  if selected ~= "" then
    local id = dialog.get_selected_id()
    if type(id) ~= "string" or id ~= selected then return end
  end
  dialog.set_content(name, card, position, message, face)
  scene.suspend()
  yield()
end

function question(name, card, position, message, face, id1, text1, id2, text2)
  dialog.set_question(name, card, position, message, face, id1, text1, id2, text2)
  scene.suspend()
  yield()
end

function play_voice(card, name)
  if not dialog.is_skipping() then dialog.play_voice(card, name) end
end

-- An effect waits when the presenter answers that it must.
local function wait(must)
  if must then
    scene.suspend()
    yield()
  end
end

function flash() if not dialog.is_skipping() then wait(dialog.flash()) end end
function redflash() if not dialog.is_skipping() then wait(dialog.redflash()) end end
function blackout(mode) if not dialog.is_skipping() then wait(dialog.blackout(mode)) end end
function shake() if not dialog.is_skipping() then wait(dialog.shake()) end end
function off(position) if not dialog.is_skipping() then wait(dialog.off(position)) end end
