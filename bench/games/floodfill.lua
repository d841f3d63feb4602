-- Breadth-first flood fill over a 64 x 64 tile map with walls, a queue kept in an array with
-- head and tail indices and the four steps taken from two direction arrays: each round fills
-- from another start cell and adds up the cells reached and their distances.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(300, function(rounds)
  local w, h = 64, 64
  local cells = w * h
  local grid, dist, queue = {}, {}, {}
  local dxs = { [0] = 1, -1, 0, 0 }
  local dys = { [0] = 0, 0, 1, -1 }
  local seed = 7
  for i = 0, cells - 1 do
    seed = (seed * 16807) % 2147483647
    if seed % 10 < 3 then grid[i] = 1 else grid[i] = 0 end
    dist[i] = -1
    queue[i] = 0
  end
  local total = 0
  for r = 0, rounds - 1 do
    for i = 0, cells - 1 do dist[i] = -1 end
    local start = (r * 97) % cells
    while grid[start] == 1 do start = (start + 1) % cells end
    queue[0] = start
    dist[start] = 0
    local head, tail = 0, 1
    local reached, sumd = 0, 0
    while head < tail do
      local cur = queue[head]
      head = head + 1
      local d = dist[cur]
      reached = reached + 1
      sumd = sumd + d
      local x, y = cur % w, cur // w
      for k = 0, 3 do
        local nx, ny = x + dxs[k], y + dys[k]
        if nx >= 0 and nx < w and ny >= 0 and ny < h then
          local nb = ny * w + nx
          if grid[nb] == 0 and dist[nb] < 0 then
            dist[nb] = d + 1
            queue[tail] = nb
            tail = tail + 1
          end
        end
      end
    end
    total = (total + reached * 1000 + sumd) % 1000000007
  end
  return total
end)
