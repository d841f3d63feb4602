-- Game of life on an 80 x 50 torus held as two tables of rows, double-buffered. Returns the
-- population times 100000 plus a checksum of where the live cells are.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000, function(gens)
  local w, h, seed = 80, 50, 7
  local cells, spare = {}, {}
  for y = 0, h - 1 do
    cells[y], spare[y] = {}, {}
    for x = 0, w - 1 do
      seed = (seed * 16807) % 2147483647
      cells[y][x] = (seed % 4 == 0) and 1 or 0
      spare[y][x] = 0
    end
  end
  for _ = 1, gens do
    for y = 0, h - 1 do
      local above = cells[(y == 0) and h - 1 or y - 1]
      local below = cells[(y == h - 1) and 0 or y + 1]
      for x = 0, w - 1 do
        local l = (x == 0) and w - 1 or x - 1
        local r = (x == w - 1) and 0 or x + 1
        local n = above[l] + above[x] + above[r] + cells[y][l] + cells[y][r]
                  + below[l] + below[x] + below[r]
        spare[y][x] = (n == 3 or (n == 2 and cells[y][x] == 1)) and 1 or 0
      end
    end
    cells, spare = spare, cells
  end
  local pop, where = 0, 0
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      if cells[y][x] == 1 then
        pop = pop + 1
        where = (where + y * w + x) % 100000
      end
    end
  end
  return pop * 100000 + where
end)
