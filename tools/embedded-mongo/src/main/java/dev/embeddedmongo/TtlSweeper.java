package dev.embeddedmongo;

import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

import de.bwaldvogel.mongo.MongoCollection;
import de.bwaldvogel.mongo.MongoDatabase;
import de.bwaldvogel.mongo.bson.Document;

/**
 * Emulates MongoDB's TTL monitor, which mongo-java-server lacks: it stores the
 * {@code expireAfterSeconds} option of an index (listIndexes shows it) but never deletes anything.
 *
 * <p>Every interval, for each single-field index with a numeric {@code expireAfterSeconds}, deletes
 * the documents whose indexed field is a date (or an array holding a date) earlier than
 * now - expireAfterSeconds. Documents whose field is missing or not a date are kept, as in MongoDB.
 */
final class TtlSweeper {

    private static final Logger log = LoggerFactory.getLogger(TtlSweeper.class);
    private static final String INDEXES_COLLECTION = "system.indexes";

    private final ExtendedBackend backend;
    private final long intervalMillis;
    private ScheduledExecutorService executor;

    TtlSweeper(ExtendedBackend backend, long intervalMillis) {
        this.backend = backend;
        this.intervalMillis = intervalMillis;
    }

    void start() {
        executor = Executors.newSingleThreadScheduledExecutor(r -> {
            Thread t = new Thread(r, "embedded-mongo-ttl");
            t.setDaemon(true);
            return t;
        });
        executor.scheduleWithFixedDelay(this::sweepSafely, intervalMillis, intervalMillis, TimeUnit.MILLISECONDS);
    }

    void stop() {
        if (executor != null) {
            executor.shutdownNow();
            try {
                executor.awaitTermination(5, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private void sweepSafely() {
        try {
            sweepOnce();
        } catch (Throwable t) {
            // never let an exception cancel the schedule
            log.warn("TTL sweep failed: {}", t.toString());
        }
    }

    int sweepOnce() {
        int deleted = 0;
        for (String dbName : backend.databaseNames()) {
            if (Thread.currentThread().isInterrupted()) {
                break;
            }
            try {
                deleted += sweepDatabase(dbName);
            } catch (RuntimeException e) {
                // e.g. the database or a collection was dropped concurrently
                log.debug("TTL sweep of database {} skipped: {}", dbName, e.toString());
            }
        }
        return deleted;
    }

    private int sweepDatabase(String dbName) {
        MongoDatabase db = backend.database(dbName);
        MongoCollection<?> indexes = db.resolveCollection(INDEXES_COLLECTION, false);
        if (indexes == null) {
            return 0;
        }
        List<Document> ttlIndexes = new ArrayList<>();
        for (Document index : indexes.queryAll()) {
            if (index.get("expireAfterSeconds") instanceof Number) {
                ttlIndexes.add(index);
            }
        }
        int deleted = 0;
        for (Document index : ttlIndexes) {
            Object keyObj = index.get("key");
            Object nsObj = index.get("ns");
            if (!(keyObj instanceof Document) || !(nsObj instanceof String)) {
                continue;
            }
            Document key = (Document) keyObj;
            String ns = (String) nsObj;
            if (key.size() != 1 || !ns.startsWith(dbName + ".")) {
                continue; // MongoDB only honours TTL on single-field indexes
            }
            String field = key.keySet().iterator().next();
            String collectionName = ns.substring(dbName.length() + 1);
            MongoCollection<?> collection = db.resolveCollection(collectionName, false);
            if (collection == null) {
                continue;
            }
            double seconds = ((Number) index.get("expireAfterSeconds")).doubleValue();
            Instant cutoff = backend.currentClock().instant().minusMillis((long) (seconds * 1000.0));
            // $lt against a date only matches dates (BSON type bracketing), like MongoDB's TTL monitor
            Document selector = new Document(field, new Document("$lt", cutoff));
            try {
                int n = collection.deleteDocuments(selector, 0, backend.currentOplog());
                if (n > 0) {
                    log.info("TTL index {} on {}: removed {} expired document(s)", index.get("name"), ns, n);
                }
                deleted += n;
            } catch (RuntimeException e) {
                log.debug("TTL sweep of {} skipped: {}", ns, e.toString());
            }
        }
        return deleted;
    }
}
