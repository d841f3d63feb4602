-- Bullets against enemies, both objects with methods: each step every enemy moves and every
-- bullet moves, then each bullet is tested against the enemies by distance until one is hit;
-- a hit bullet starts again from the bottom, an enemy hit three times scores and jumps away.
local Enemy = {}
Enemy.__index = Enemy
local function new_enemy(x, y, vx)
  return setmetatable({ x = x, y = y, vx = vx, r = 12, hp = 3 }, Enemy)
end
function Enemy:move()
  self.x = self.x + self.vx
  if self.x < 20 or self.x > 380 then self.vx = -self.vx end
end
function Enemy:hits(b)
  local dx, dy = b.x - self.x, b.y - self.y
  return math.sqrt(dx * dx + dy * dy) < self.r
end
local Bullet = {}
Bullet.__index = Bullet
local function new_bullet(x, y, vx, vy)
  return setmetatable({ x = x, y = y, vx = vx, vy = vy }, Bullet)
end
function Bullet:respawn()
  self.y = 400
  self.x = (self.x * 7 + 13) % 400
end
function Bullet:update()
  self.x = self.x + self.vx
  self.y = self.y + self.vy
  if self.x < 0 then self.x = self.x + 400 elseif self.x >= 400 then self.x = self.x - 400 end
  if self.y < 0 then self:respawn() end
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(3000, function(steps)
  local enemies, bullets = {}, {}
  for k = 0, 15 do
    local vx = 1
    if k % 2 == 1 then vx = -1 end
    enemies[k] = new_enemy((k % 4) * 100 + 50, (k // 4) * 60 + 40, vx)
  end
  for k = 0, 47 do
    bullets[k] = new_bullet((k * 13) % 400, 400 - k * 8, ((k % 5) - 2) * 0.5, -4)
  end
  local hits, score = 0, 0
  for s = 0, steps - 1 do
    for j = 0, 15 do enemies[j]:move() end
    for i = 0, 47 do
      local b = bullets[i]
      b:update()
      for j = 0, 15 do
        local e = enemies[j]
        if e:hits(b) then
          hits = hits + 1
          e.hp = e.hp - 1
          if e.hp <= 0 then
            score = score + s % 7 + 1
            e.hp = 3
            e.x = (e.x * 3 + 50) % 360 + 20
          end
          b:respawn()
          break
        end
      end
    end
  end
  return hits * 100000 + score
end)
