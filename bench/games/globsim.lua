-- A grazing simulation whose whole state lives in globals: the size, the clock and the tallies,
-- the food as a table of rows, the grazers as tables of positions and energy. Returns a
-- checksum of the food and grazers and the tallies.
function tick()
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      local f = food[y][x] + (((x + y + clock) % 5 == 0) and 3 or 1)
      if f > 20 then food[y][x] = f - 15; culled = culled + 1
      else food[y][x] = f end
    end
  end
  for i = 0, count - 1 do
    local x = (gx[i] + (i % 3) - 1 + w) % w
    local y = (gy[i] + ((i + clock) % 3) - 1 + h) % h
    gx[i], gy[i] = x, y
    energy[i] = energy[i] + food[y][x]
    food[y][x] = 0
    energy[i] = energy[i] - 4
    if energy[i] < 0 then energy[i] = 30; starved = starved + 1 end
  end
  clock = clock + 1
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(3000, function(ticks)
  w, h, count = 40, 30, 60
  clock, culled, starved = 0, 0, 0
  food, gx, gy, energy = {}, {}, {}, {}
  for y = 0, h - 1 do
    food[y] = {}
    for x = 0, w - 1 do food[y][x] = (x * 3 + y * 5) % 7 end
  end
  for i = 0, count - 1 do
    gx[i], gy[i] = (i * 11) % w, (i * 7) % h
    energy[i] = 20
  end
  for _ = 1, ticks do tick() end
  local check = 0
  for y = 0, h - 1 do
    for x = 0, w - 1 do check = (check * 3 + food[y][x]) % 1000003 end
  end
  for i = 0, count - 1 do
    check = (check * 7 + gx[i] + gy[i] * 40 + energy[i]) % 1000003
  end
  return check * 1000 + (culled + starved) % 1000
end)
