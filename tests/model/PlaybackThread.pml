/* The playback thread's start, pause, resume and stop requests: the renderer's transport
 * (Player/Renderers/AudioRendererSDL/AudioRendererThread.cpp, RT:), its stream release
 * (AudioRendererSDL.cpp, RS:) and the engine's threads (engine/PlayerThread.cpp, PT:), with the
 * host's calls and the listener's calls back in from the playback thread. Names are the code's;
 * each step cites its line as of commit 0c0b1ff on main (tests/model/README.md).
 *
 * Two playback threads at most (a Start after a stop makes a new one), three host calls and two
 * listener calls at most, then the renderer's destruction. Locks: threadMutex and dataMutex are
 * recursive (PlayerMutex); the engine's stateMutex is folded into the steps that take it, whose
 * notifies are explicit. The sound buffer is one flag (playing): its own protocol is
 * SoundBufferRegions.pml. The refill timer, and the device as its cursor leaves a half
 * (SoundBufferSDL20.cpp NoteCrossing), may set the wake event at any moment while the timer
 * runs; a wait on the event may end at its deadline at any moment.
 *
 * Checked: no deadlock (every process ends: the host after the destructor, each thread after its
 * stop); a thread refills only while it is the renderer's current one; once the destructor has
 * returned every thread has ended. block_while_paused and the joins are untimed: a missed
 * notify or a wait for a thread that waits for us shows as a deadlock.
 *
 * Seeded faults, each of which SPIN must find (tests/model/check):
 *   -DNO_LISTENER_CHECK  StopThread waits for a thread that is inside the listener (RT:241-242)
 *   -DMARK_AFTER_CHECK   the thread reads its stop request before marking itself inside the
 *                        listener (RT:352 and RT:371-383 swapped)
 * (Either notify of the pause handshake alone, SetPaused's (PT:141) or request_stop's (PT:128),
 * can go: StopThread makes both calls and Close notifies too. SPIN finds no fault without one.)
 */

#define HOST 3
#define MAXT 2
#define HOSTCALLS 3
#define LISTENERCALLS 2

byte threadMutex, threadCount;  /* owner (thread id, HOST, 0 = free) and recursion depth */
byte dataMutex, dataCount;

byte playThread;                /* RT: playThread, 0 = none */
bool retired[MAXT + 1];         /* RT: retiredThreads */
byte listenerThread;            /* RT: listenerThread, 0 = none */
bool timerOn;                   /* RT: wakeTimer */
bool wakeEvent;                 /* RT: wakeEvent, auto-reset */
bool soundBuffer = 1;           /* a stream is set up (Initialize) */
bool playing;                   /* the sound buffer plays */
bool destroying;                /* RT: destroying */
byte created;

/* per thread, PT: */
bool paused[MAXT + 1];
bool stopRequested[MAXT + 1];
bool ended[MAXT + 1];
bool waitPause[MAXT + 1];       /* asleep in block_while_paused on stateChanged */

byte listenerCalls;

inline lockM(owner, count, me) { atomic { (owner == 0 || owner == me) -> owner = me; count++ } }
inline unlockM(owner, count) {
    atomic {
        count--;
        if
        :: count == 0 -> owner = 0
        :: else -> skip
        fi
    }
}

/* PT: block_while_paused (PT:115-118) */
inline blockWhilePaused(t) {
    do
    :: atomic { !paused[t] || stopRequested[t] -> break }
    :: atomic { paused[t] && !stopRequested[t] -> waitPause[t] = 1 };
        !waitPause[t]                    /* woken only by a notify */
    od
}
inline notifyState(t) { waitPause[t] = 0 }

/* PT: SetPaused (PT:135-143) through PlayerSuspendThread / PlayerResumeThread */
inline setPaused(t, p) {
    atomic {
        if
        :: !ended[t] ->
            paused[t] = p;
#ifndef NO_PAUSE_NOTIFY
            notifyState(t)
#else
            skip
#endif
        :: else -> skip
        fi
    }
}

/* PT: request_stop (PT:125-129) */
inline requestStop(t) {
    atomic {
        stopRequested[t] = 1;
#ifndef NO_PAUSE_NOTIFY
        notifyState(t)
#else
        skip
#endif
    }
}

/* PT: Close from another thread (PT:163-189): stop, end the pause, join */
inline closeThread(t) {
    atomic { stopRequested[t] = 1; paused[t] = 0; notifyState(t) };
    ended[t]                             /* thread.join() */
}

/* RT: ControlThreadAudio (RT:176-202) */
inline controlThreadAudio(resume, me) {
    lockM(dataMutex, dataCount, me);     /* RT:180 */
    if
    :: playThread == 0 || !soundBuffer -> skip  /* RT:181 */
    :: else ->
        if
        :: resume ->
            setPaused(playThread, 0);   /* RT:188 PlayerResumeThread */
            playing = 1                 /* RT:189 Play */
        :: else ->
            playing = 0;                /* RT:196 Stop */
            if
            :: me != playThread -> setPaused(playThread, 1)  /* RT:198-199 */
            :: else -> skip
            fi
        fi
    fi;
    unlockM(dataMutex, dataCount)
}

/* RT: JoinRetiredThreads(false) (RT:255-267), with threadMutex held */
inline joinRetired(me) {
    j = 1;
    do
    :: j > MAXT -> break
    :: else ->
        if
        :: retired[j] && j != me && ended[j] -> closeThread(j); retired[j] = 0
        :: else -> skip                  /* RT:260 its own, or not ended yet */
        fi;
        j++
    od
}

/* RT: StopThread(true) (RT:215-253) */
inline stopThread(me) {
    lockM(threadMutex, threadCount, me); /* RT:216 */
    joinRetired(me);                     /* RT:217 */
    if
    :: playThread != 0 ->
        pt = playThread;
        timerOn = 0;                     /* RT:221-222 delete wakeTimer */
        requestStop(pt);                 /* RT:225 */
        lockM(dataMutex, dataCount, me); /* RT:227 */
        playing = 0;                     /* RT:228-234 Stop, ResetBuffer, SetCurrentPosition */
        unlockM(dataMutex, dataCount);
        setPaused(pt, 0);                /* RT:236 PlayerResumeThread */
        wakeEvent = 1;                   /* RT:237 PlayerSetEvent */
#ifndef NO_LISTENER_CHECK
        inside = (listenerThread == pt); /* RT:241 */
#else
        inside = 0;
#endif
        if
        :: me != pt && !inside ->        /* RT:242 */
            closeThread(pt)              /* RT:243-244 wait, PlayerCloseHandle */
        :: else ->
            retired[pt] = 1              /* RT:249-250 */
        fi;
        playThread = 0
    :: else -> skip                      /* RT:218-220 */
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: StartThread (RT:118-157), with threadMutex held */
inline startThread(me) {
    lockM(threadMutex, threadCount, me);
    if
    :: soundBuffer && !timerOn && playThread == 0 && created < MAXT ->
        created++;
        t = created;
        paused[t] = 1;                   /* RT:123 CreatePaused */
        playThread = t;
        run Thread(t);
        lockM(dataMutex, dataCount, me); /* RT:134-141 Prefill */
        unlockM(dataMutex, dataCount);
        setPaused(t, 0);                 /* RT:142 PlayerResumeThread */
        lockM(dataMutex, dataCount, me); /* RT:145-150 Play */
        playing = 1;
        unlockM(dataMutex, dataCount);
        timerOn = 1                      /* RT:151 new SmartTimer */
    :: else -> skip                      /* RT:120-126 refused */
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: Start (RT:42-64) */
inline Start(me) {
    lockM(threadMutex, threadCount, me); /* RT:48 */
    if
    :: destroying -> skip                /* RT:49-51 */
    :: else ->
        if
        :: playThread != 0 && (ended[playThread] || stopRequested[playThread]) ->
            stopThread(me)               /* RT:52-57 */
        :: else -> skip
        fi;
        if
        :: playThread != 0 -> controlThreadAudio(1, me)  /* RT:58-59 */
        :: else -> startThread(me)       /* RT:61 */
        fi
    fi;
    unlockM(threadMutex, threadCount)
}

/* RT: Stop (RT:66-82) */
inline Stop(me) {
    lockM(threadMutex, threadCount, me); /* RT:78 */
    if
    :: playThread != 0 -> controlThreadAudio(0, me)  /* RT:79-81 */
    :: else -> skip
    fi;
    unlockM(threadMutex, threadCount)
}

/* RS: Initialize (RS:118-176): the old stream's release, then a new, stopped stream */
inline Initialize(me) {
    lockM(threadMutex, threadCount, me); /* RS:133 */
    if
    :: destroying -> skip
    :: else ->
        stopThread(me);                  /* RS:139 ReleaseAudio -> StopThread(true) */
        lockM(dataMutex, dataCount, me);
        soundBuffer = 1;                 /* RS:162 CreateSoundBuffer */
        playing = 0;
        unlockM(dataMutex, dataCount)
    fi;
    unlockM(threadMutex, threadCount)
}

/* The host's listener, called on thread `me`, calls back in. */
inline OnRenderDone(me) {
    if
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Stop(me)
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Start(me)
    :: listenerCalls < LISTENERCALLS -> listenerCalls++; Initialize(me)
    :: skip
    fi
}

/* RT: AudioPlayProc (RT:324-367), on thread `me`; PT: Run around it (PT:89-109). */
proctype Thread(byte me) {
    bool woken, tell, inside;
    byte pt, t, j;
    blockWhilePaused(me);                /* PT:96 created paused */
    do
    :: blockWhilePaused(me);             /* RT:331 */
        if                               /* RT:332 PlayerWaitForSingleObject(wakeEvent, 8) */
        :: atomic { wakeEvent -> wakeEvent = 0; woken = 1 }
        :: timerOn -> woken = 1          /* a tick of the refill timer */
        :: woken = 0                     /* the deadline */
        fi;
        blockWhilePaused(me);            /* RT:333 */
        lockM(dataMutex, dataCount, me); /* RT:336 */
        if
        :: stopRequested[me] || !soundBuffer ->  /* RT:337-339 */
            unlockM(dataMutex, dataCount);
            break
        :: else -> skip
        fi;
        tell = 0;
        if
        :: !paused[me] && woken ->       /* RT:343 RefillPass */
            assert(playThread == me);
            if
            :: playing -> tell = 1       /* the data ran out: tell the listener */
            :: true -> skip
            fi
        :: else -> skip
        fi;
        unlockM(dataMutex, dataCount);
        if
        :: tell ->
#ifndef MARK_AFTER_CHECK
            listenerThread = me;         /* RT:352 ListenerCallMark */
            if
            :: !stopRequested[me] -> OnRenderDone(me)  /* RT:371, RT:383-384 */
            :: else -> skip
            fi;
#else
            if
            :: !stopRequested[me] -> listenerThread = me; OnRenderDone(me)
            :: else -> skip
            fi;
#endif
            atomic {                     /* ~ListenerCallMark: compare_exchange */
                if
                :: listenerThread == me -> listenerThread = 0
                :: else -> skip
                fi
            }
        :: else -> skip
        fi;
        if
        :: stopRequested[me] -> break    /* RT:356-358 */
        :: else -> skip
        fi
    od;
    ended[me] = 1                        /* PT:102-105 ended, notify_all */
}

/* The host's own thread: a few calls, then the renderer's destructor (RS:39-62). */
proctype Host() {
    byte calls, pt, t, j;
    bool inside;
    do
    :: calls < HOSTCALLS -> calls++; Start(HOST)
    :: calls < HOSTCALLS -> calls++; Stop(HOST)
    :: calls < HOSTCALLS -> calls++; Initialize(HOST)
    :: break
    od;
    lockM(threadMutex, threadCount, HOST);  /* RS:42 */
    destroying = 1;                         /* RS:43 */
    stopThread(HOST);                       /* RS:44 ReleaseAudio */
    lockM(dataMutex, dataCount, HOST);
    soundBuffer = 0;
    playing = 0;
    unlockM(dataMutex, dataCount);
    unlockM(threadMutex, threadCount);
    j = 1;                                  /* RS:45, RS:51-55 the retired threads, unlocked */
    do
    :: j > MAXT -> break
    :: else ->
        if
        :: retired[j] -> closeThread(j); retired[j] = 0
        :: else -> skip
        fi;
        j++
    od;
    assert(ended[1] || created < 1);
    assert(ended[2] || created < 2)
}

init {
    run Host()
}
