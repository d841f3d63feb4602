; Breadth-first flood fill over a 64 x 64 tile map with walls (an instance's arrays), a queue
; kept in a local array with head and tail indices and the four steps taken from two direction
; arrays: each round fills from another start cell and adds up the cells reached and their
; distances.
== qel_Script_main args=1
    push.v builtin $argument0$
    pop.v.v local $rounds$
    push.i.e 64
    pop.v.i local $w$
    push.i.e 64
    pop.v.i local $h$
    push.l.v $w$
    push.l.v $h$
    mul.v.v
    pop.v.v local $cells$
    push.i.e -1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    call.i @@NewQELArray@@ 4
    pop.v.v local $dys$
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.i.e -1
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i @@NewQELArray@@ 4
    pop.v.v local $dxs$
    push.d 7
    pop.v.d local $seed$
    push.i.e 0
    pop.v.i local $i$
init:
    push.l.v $i$
    push.l.v $cells$
    set.v.v lt
    bf init_done
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    push.l.v $seed$
    push.i.e 10
    mod.i.v
    push.i.e 3
    set.i.v lt
    bf open
    push.i.e 1
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $grid$ []
    b wall_done
open:
    push.i.e 0
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $grid$ []
wall_done:
    push.i.e -1
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $dist$ []
    push.i.e 0
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v local $queue$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b init
init_done:
    push.i.e 0
    pop.v.i local $total$
    push.i.e 0
    pop.v.i local $r$
round:
    push.l.v $r$
    push.l.v $rounds$
    set.v.v lt
    bf round_done
    push.i.e 0
    pop.v.i local $i$
clear:
    push.l.v $i$
    push.l.v $cells$
    set.v.v lt
    bf cleared
    push.i.e -1
    conv.i.v
    push.l.v $i$
    conv.v.i
    pop.v.v self $dist$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b clear
cleared:
    push.l.v $r$
    push.i.e 97
    mul.i.v
    push.l.v $cells$
    mod.v.v
    pop.v.v local $start$
find:
    push.l.v $start$
    conv.v.i
    push.v self $grid$ []
    push.i.e 1
    set.i.v eq
    bf found
    push.l.v $start$
    push.i.e 1
    add.i.v
    push.l.v $cells$
    mod.v.v
    pop.v.v local $start$
    b find
found:
    push.l.v $start$
    push.i.e 0
    pop.v.v local $queue$ []
    push.i.e 0
    conv.i.v
    push.l.v $start$
    conv.v.i
    pop.v.v self $dist$ []
    push.i.e 0
    pop.v.i local $head$
    push.i.e 1
    pop.v.i local $tail$
    push.i.e 0
    pop.v.i local $reached$
    push.i.e 0
    pop.v.i local $sumd$
bfs:
    push.l.v $head$
    push.l.v $tail$
    set.v.v lt
    bf bfs_done
    push.l.v $head$
    conv.v.i
    push.v local $queue$ []
    pop.v.v local $cur$
    push.l.v $head$
    push.i.e 1
    add.i.v
    pop.v.v local $head$
    push.l.v $cur$
    conv.v.i
    push.v self $dist$ []
    pop.v.v local $d$
    push.l.v $reached$
    push.i.e 1
    add.i.v
    pop.v.v local $reached$
    push.l.v $sumd$
    push.l.v $d$
    add.v.v
    pop.v.v local $sumd$
    push.l.v $cur$
    push.l.v $w$
    mod.v.v
    pop.v.v local $x$
    push.l.v $cur$
    push.l.v $w$
    rem.v.v
    pop.v.v local $y$
    push.i.e 0
    pop.v.i local $k$
dir:
    push.l.v $k$
    push.i.e 4
    set.i.v lt
    bf dir_done
    push.l.v $x$
    push.l.v $k$
    conv.v.i
    push.v local $dxs$ []
    add.v.v
    pop.v.v local $nx$
    push.l.v $y$
    push.l.v $k$
    conv.v.i
    push.v local $dys$ []
    add.v.v
    pop.v.v local $ny$
    push.l.v $nx$
    push.i.e 0
    set.i.v ge
    bf next_dir
    push.l.v $nx$
    push.l.v $w$
    set.v.v lt
    bf next_dir
    push.l.v $ny$
    push.i.e 0
    set.i.v ge
    bf next_dir
    push.l.v $ny$
    push.l.v $h$
    set.v.v lt
    bf next_dir
    push.l.v $ny$
    push.l.v $w$
    mul.v.v
    push.l.v $nx$
    add.v.v
    pop.v.v local $nb$
    push.l.v $nb$
    conv.v.i
    push.v self $grid$ []
    push.i.e 0
    set.i.v eq
    bf next_dir
    push.l.v $nb$
    conv.v.i
    push.v self $dist$ []
    push.i.e 0
    set.i.v lt
    bf next_dir
    push.l.v $d$
    push.i.e 1
    add.i.v
    push.l.v $nb$
    conv.v.i
    pop.v.v self $dist$ []
    push.l.v $nb$
    push.l.v $tail$
    conv.v.i
    pop.v.v local $queue$ []
    push.l.v $tail$
    push.i.e 1
    add.i.v
    pop.v.v local $tail$
next_dir:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b dir
dir_done:
    b bfs
bfs_done:
    push.l.v $total$
    push.l.v $reached$
    push.i 1000
    mul.i.v
    add.v.v
    push.l.v $sumd$
    add.v.v
    push.i 1000000007
    mod.i.v
    pop.v.v local $total$
    push.l.v $r$
    push.i.e 1
    add.i.v
    pop.v.v local $r$
    b round
round_done:
    push.l.v $total$
    ret.v
