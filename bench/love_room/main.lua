-- The LÖVE twin of the runner's game (bench/love_room_games.cpp): 2,000 instances that each step
-- (move by (3, 2) and wrap around the 1280 x 720 window) and, with "draw", draw a 16 x 16 sprite
-- each; the game ends after 600 frames. With "particles" there are no instances: one particle
-- system keeps 50,000 turning, shrinking, fading squares alive over the window (500 born a frame,
-- each living 100 frames), stepped by a fixed 1/60 s as the runner steps its particles.
--
--   love bench/love_room step|draw|particles
local W, H, N, FRAMES, SIZE = 1280, 720, 2000, 600, 16

local things = {}
local sprite = nil
local particles = nil
local frames = 0

-- The runner's square particle shape is 64 x 64; its particles are 0.1 to 0.2 of it, shrink by
-- 0.0005 of it a frame, turn 1 degree a frame, move 1 to 2 pixels a frame in any direction and
-- fade from 1 through 0.5 to 0.
local function makeParticles()
  local pixels = love.image.newImageData(64, 64)
  pixels:mapPixel(function() return 1, 1, 1, 1 end)
  local ps = love.graphics.newParticleSystem(love.graphics.newImage(pixels), 51000)
  ps:setPosition(W / 2, H / 2)
  ps:setEmissionArea("uniform", W / 2, H / 2)
  ps:setEmissionRate(500 * 60)
  ps:setParticleLifetime(100 / 60)
  ps:setSpeed(60, 120)
  ps:setSpread(2 * math.pi)
  ps:setRotation(0, 2 * math.pi)
  ps:setSpin(math.pi / 3)
  ps:setSizes(0.15, 0.1)
  ps:setSizeVariation(1)
  ps:setColors(1, 0.75, 0.25, 1, 1, 0.75, 0.25, 0.5, 1, 0.75, 0.25, 0)
  ps:start()
  return ps
end

function love.load(args)
  local mode = args[1] or "step"
  if mode ~= "step" and mode ~= "draw" and mode ~= "particles" then
    error("usage: love love_room step|draw|particles")
  end
  if mode == "particles" then
    particles = makeParticles()
    N = 0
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
  if particles then particles:update(1 / 60) end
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
  if particles then love.graphics.draw(particles) end
  if sprite then
    for i = 1, N do
      local t = things[i]
      love.graphics.draw(sprite, t.x, t.y)
    end
  end
end
