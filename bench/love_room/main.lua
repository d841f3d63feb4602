-- The LÖVE twin of the runner's game (bench/love_room_games.cpp): 2,000 instances that each step
-- (move by (3, 2) and wrap around the 1280 x 720 window) and, with "draw", draw a 16 x 16 sprite
-- each; the game ends after 600 frames.
--
--   love bench/love_room step|draw
local W, H, N, FRAMES, SIZE = 1280, 720, 2000, 600, 16

local things = {}
local sprite = nil
local frames = 0

function love.load(args)
  local mode = args[1] or "step"
  if mode ~= "step" and mode ~= "draw" then
    error("usage: love love_room step|draw")
  end
  for n = 0, N - 1 do
    things[n + 1] = { x = (n * 71) % (W - SIZE), y = (n * 29) % (H - SIZE) }
  end
  if mode == "draw" then
    local pixels = love.image.newImageData(SIZE, SIZE)
    pixels:mapPixel(function() return 1, 200 / 255, 0, 1 end)
    sprite = love.graphics.newImage(pixels)
  end
end

function love.update(dt)
  for i = 1, N do
    local t = things[i]
    local x, y = t.x + 3, t.y + 2
    if x >= W then x = x - W end
    if y >= H then y = y - H end
    t.x, t.y = x, y
  end
  frames = frames + 1
  if frames >= FRAMES then love.event.quit() end
end

function love.draw()
  if sprite then
    for i = 1, N do
      local t = things[i]
      love.graphics.draw(sprite, t.x, t.y)
    end
  end
end
