; Shortest paths from one corner of an n by n map of pseudo-random step costs (some cells walls),
; found the way a game's path-finder does: costs, best distances and the closed set in grids,
; the open list a priority queue that may hold a cell more than once. Returns the distances
; summed plus the number of cells reached.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $n$
    push.l.v $n$
    push.l.v $n$
    call.i ds_grid_create 2
    pop.v.v local $cost$
    push.d 4242
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $y$
rows:
    push.l.v $y$
    push.l.v $n$
    set.v.v lt
    bf rows_done
    push.i.e 0
    pop.v.i local $x$
cells:
    push.l.v $x$
    push.l.v $n$
    set.v.v lt
    bf cells_done
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.i.e 1
    push.l.v $seed$
    push.i.e 9
    mod.i.v
    add.v.i
    pop.v.v local $c$
    push.l.v $seed$
    push.i.e 10
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf open_cell
    push.i.e -1
    pop.v.i local $c$
open_cell:
    push.l.v $c$
    push.l.v $y$
    push.l.v $x$
    push.l.v $cost$
    call.i ds_grid_set 4
    popz.v
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b cells
cells_done:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b rows
rows_done:
    push.l.v $n$
    push.l.v $n$
    call.i ds_grid_create 2
    pop.v.v local $dist$
    push.i.e -1
    conv.i.v
    push.l.v $dist$
    call.i ds_grid_clear 2
    popz.v
    push.l.v $n$
    push.l.v $n$
    call.i ds_grid_create 2
    pop.v.v local $closed$
    push.i.e 0
    conv.i.v
    push.l.v $closed$
    call.i ds_grid_clear 2
    popz.v
    call.i ds_priority_create 0
    pop.v.v local $open$
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $dist$
    call.i ds_grid_set 4
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $open$
    call.i ds_priority_add 3
    popz.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e -1
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i @@NewQELArray@@ 4
    pop.v.v local $dx$
    push.i.e -1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i @@NewQELArray@@ 4
    pop.v.v local $dy$
search:
    push.l.v $open$
    call.i ds_priority_size 1
    push.i.e 0
    set.i.v gt
    bf searched
    push.l.v $open$
    call.i ds_priority_delete_min 1
    pop.v.v local $node$
    push.l.v $node$
    push.l.v $n$
    mod.v.v
    pop.v.v local $x$
    push.l.v $node$
    push.l.v $n$
    rem.v.v
    pop.v.v local $y$
    push.l.v $y$
    push.l.v $x$
    push.l.v $closed$
    call.i ds_grid_get 3
    conv.v.b
    bf fresh
    b search
fresh:
    push.i.e 1
    conv.i.v
    push.l.v $y$
    push.l.v $x$
    push.l.v $closed$
    call.i ds_grid_set 4
    popz.v
    push.l.v $y$
    push.l.v $x$
    push.l.v $dist$
    call.i ds_grid_get 3
    pop.v.v local $d$
    push.i.e 0
    pop.v.i local $k$
sides:
    push.l.v $k$
    push.i.e 4
    set.i.v lt
    bf search
    push.l.v $x$
    push.l.v $k$
    conv.v.i
    push.v local $dx$ []
    add.v.v
    pop.v.v local $nx$
    push.l.v $y$
    push.l.v $k$
    conv.v.i
    push.v local $dy$ []
    add.v.v
    pop.v.v local $ny$
    push.l.v $nx$
    push.i.e 0
    set.i.v lt
    bt next_side
    push.l.v $ny$
    push.i.e 0
    set.i.v lt
    bt next_side
    push.l.v $nx$
    push.l.v $n$
    set.v.v ge
    bt next_side
    push.l.v $ny$
    push.l.v $n$
    set.v.v ge
    bt next_side
    push.l.v $ny$
    push.l.v $nx$
    push.l.v $cost$
    call.i ds_grid_get 3
    pop.v.v local $c$
    push.l.v $c$
    push.i.e 0
    set.i.v lt
    bt next_side
    push.l.v $d$
    push.l.v $c$
    add.v.v
    pop.v.v local $nd$
    push.l.v $ny$
    push.l.v $nx$
    push.l.v $dist$
    call.i ds_grid_get 3
    pop.v.v local $old$
    push.l.v $old$
    push.i.e 0
    set.i.v lt
    bt better
    push.l.v $nd$
    push.l.v $old$
    set.v.v lt
    bf next_side
better:
    push.l.v $nd$
    push.l.v $ny$
    push.l.v $nx$
    push.l.v $dist$
    call.i ds_grid_set 4
    popz.v
    push.l.v $nd$
    push.l.v $ny$
    push.l.v $n$
    mul.v.v
    push.l.v $nx$
    add.v.v
    push.l.v $open$
    call.i ds_priority_add 3
    popz.v
next_side:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b sides
searched:
    push.i.e 0
    pop.v.i local $sum$
    push.i.e 0
    pop.v.i local $y$
sum_rows:
    push.l.v $y$
    push.l.v $n$
    set.v.v lt
    bf summed
    push.i.e 0
    pop.v.i local $x$
sum_cells:
    push.l.v $x$
    push.l.v $n$
    set.v.v lt
    bf sum_cells_done
    push.l.v $y$
    push.l.v $x$
    push.l.v $dist$
    call.i ds_grid_get 3
    pop.v.v local $d$
    push.l.v $d$
    push.i.e 0
    set.i.v ge
    bf unreached
    push.l.v $sum$
    push.l.v $d$
    push.i.e 1
    add.i.v
    add.v.v
    pop.v.v local $sum$
unreached:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b sum_cells
sum_cells_done:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b sum_rows
summed:
    push.l.v $open$
    call.i ds_priority_destroy 1
    popz.v
    push.l.v $closed$
    call.i ds_grid_destroy 1
    popz.v
    push.l.v $dist$
    call.i ds_grid_destroy 1
    popz.v
    push.l.v $cost$
    call.i ds_grid_destroy 1
    popz.v
    push.l.v $sum$
    ret.v
