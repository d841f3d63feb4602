-- The LÖVE half of bench/love_room.sh: a 1280 x 720 window without vsync, and only the modules
-- the game uses.
function love.conf(t)
  t.identity = "love_room"
  t.version = "11.4"
  t.window.title = "love_room"
  t.window.width = 1280
  t.window.height = 720
  t.window.vsync = 0
  t.window.resizable = false
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
  t.modules.video = false
  t.modules.touch = false
  t.modules.thread = false
end
